// The head-up display as a real GUI tree in its 1920 x 1080 texture, the planes it adds to the scene, its
// display windows and scale bar; the panoramas, the cube map and the instanced spheres of the real scene.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <set>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/HUD.h"
#include "App/PrimativeMeshRenderer.h"
#include "App/tsApplication.h"
#include "Audio/AudioScene.h"
#include "Capture/CaptureManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModel.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTexture.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Framework/VRWorldTransform.h"
#include "Support/ClientRecording.h"
#include "Support/FrameClock.h"
#include "Support/ScriptedCaptureFeed.h"
#include "Interface/VirtualDisplay/FlipMenu.h"

namespace
{
namespace fs = boost::filesystem;

struct Image
{
    int width = 0, height = 0, channels = 4;
    std::vector<unsigned char> bytes; // bottom row first

    const unsigned char* At(int x, int y) const { return &bytes[(size_t(y) * width + x) * channels]; }
};

Image ReadTexture(const QV::Texture& texture)
{
    Image image{texture.m_width, texture.m_height, 4, {}};
    image.bytes.resize(size_t(image.width) * image.height * 4);
    texture.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.bytes.data());
    texture.Unbind();
    return image;
}

// Written top row first, for a look.
void Save(const Image& image, const std::string& name)
{
    const fs::path folder = fs::path(TS_BINARY_DIR) / "pictures";
    fs::create_directories(folder);
    const int stride = image.width * image.channels;
    stbi_write_png((folder / name).string().c_str(), image.width, image.height, image.channels,
                   image.bytes.data() + size_t(image.height - 1) * stride, -stride);
}

Image FromRaster(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    Image image{size.x, size.y, 3, {}};
    for (int y = 0; y < size.y; ++y)
        image.bytes.insert(image.bytes.end(), raster.GetScanLinePtr(y, 0), raster.GetScanLinePtr(y, 0) + 3 * size.x);
    return image;
}

class HUDGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("HUDGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_driver = std::make_unique<ExecutionDriver>();
        ASSERT_EQ(m_driver->Initialize(false, false), 0);
        ASSERT_TRUE(m_driver->IsWindowEnabled());
        m_core = m_driver->GetApp()->GetCore();
        m_hud = m_core->GetHUD();
        ASSERT_NE(m_hud, nullptr);
        ConfigManager::SetIntVariable("skyboxID", -2);
        ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
        ConfigManager::SetBoolVariable("useMSAA", false);
    }
    void TearDown() override { m_driver.reset(); }

    QV::GUIElement* Element(const char* name) { return m_hud->GetRoot()->FindElement(name); }
    GeometryRenderer* Scene() { return dynamic_cast<GeometryRenderer*>(m_core->GetGeometryRenderer()); }

    std::unique_ptr<ExecutionDriver> m_driver;
    Core* m_core = nullptr;
    HUD* m_hud = nullptr;
};
} // namespace

// The recording timer's colours and the scale bar's rounding, as tables.
TEST(HUDFormatTest, RecordingTimerAndScaleBarTexts)
{
    const struct
    {
        int seconds;
        const char* text;
    } timers[] = {
        {0, "<c#EEEEEEFF>0:00</c>"},
        {59, "<c#EEEEEEFF>0:59</c>"},
        {65, "<c#E89C38FF>1:05</c>"},
        {89, "<c#E89C38FF>1:29</c>"},
        {90, "<b><c#780000FF>1:30</c></b>"},
        {3725, "<b><c#780000FF>62:05</c></b>"},
    };
    for (const auto& t : timers)
        EXPECT_EQ(HUD::FormatRecordingTime(t.seconds), t.text) << t.seconds;

    const struct
    {
        float x;
        bool voxels;
        const char* text;
        float ratio;
    } bars[] = {
        {0.0042f, false, "4 mm", 4.0f / 4.2f},
        {2.34e-7f, false, "230 nm", 230.0f / 234.0f},
        {3.3e-5f, false, "35 \xCE\xBCm", 35.0f / 33.0f},
        {1.74e-5f, false, "15 \xCE\xBCm", 15.0f / 17.4f},
        {0.5f, false, "50 cm", 1.0f},
        {7.6f, true, "8 voxels", 8.0f / 7.6f},
        {137.0f, true, "140 voxels", 140.0f / 137.0f},
        {2.5f, false, "3 m", 3.0f / 2.5f},
    };
    for (const auto& b : bars)
    {
        float ratio = 0.0f;
        EXPECT_EQ(HUDScaleBar::Format(b.x, b.voxels, &ratio), b.text) << b.x;
        EXPECT_NEAR(ratio, b.ratio, 1e-4f) << b.x;
    }
    for (const float level : {0.0f, 1.0f, 4.0f, 20.0f, 300.0f})
        for (const float weight : {2.0f, 5.0f, 9.0f})
        {
            EXPECT_GE(HUD::VoiceBarHeight(level, weight), 10.0f);
            EXPECT_LE(HUD::VoiceBarHeight(level, weight), 90.0f);
        }

    // The listening panel's microphone: what its name's first parentheses hold, the closing one dropped.
    const struct
    {
        const char* device;
        const char* shown;
    } microphones[] = {
        {"Microphone (USB Audio)", "USB Audio"},
        {"Monitor of Null Output", "Monitor of Null Output"},
        {"Headset (Jabra (Left))", "Jabra (Left)"},
        {"Array (USB) Pro", "USB) Pro"},
        {"Mic (open", "open"},
        {"Mic ()", ""},
        {"", ""},
    };
    for (const auto& m : microphones)
        EXPECT_EQ(HUD::MicrophoneLabel(m.device), m.shown) << m.device;
}

// A message, the recording timer and the progress bar at 0.5 in the 1920 x 1080 texture (pictures/hud.png),
// then the same panels on the plane in front of the viewer (pictures/hud_view.png).
TEST_F(HUDGLTest, PanelsInTheTextureAndOnThePlane)
{
    m_hud->ShowMessage("Presentation saved", 5000, true);
    m_hud->ShowProgressBar();
    m_hud->SetProgress(0.5f);
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    ASSERT_NE(narration, nullptr);
    narration->SetStateForTest(1);
    narration->SetElapsedSecondsForTest(65.4f);
    m_hud->Update(0.016f);
    const int renders = m_hud->GetRenderCount();
    m_hud->PreDrawGUI();
    EXPECT_EQ(m_hud->GetRenderCount(), renders + 1);

    EXPECT_TRUE(Element("HudTextPanel")->IsVisible());
    EXPECT_TRUE(Element("ProgressBar")->IsVisible());
    EXPECT_TRUE(Element("ProgressBarOverlay")->IsVisible());
    EXPECT_TRUE(Element("RecordingPanel")->IsVisible());
    EXPECT_TRUE(Element("WarningPanel")->IsVisible()) << "65 s of recording without sound";
    EXPECT_FALSE(Element("MicOffIcon")->IsVisible());
    auto* timestamp = dynamic_cast<QV::GUILabel*>(Element("Timestamp"));
    ASSERT_NE(timestamp, nullptr);
    EXPECT_EQ(timestamp->GetText(), "<c#E89C38FF>1:05</c>");
    const QV::GUIElement* track = Element("ProgressTrack");
    const QV::GUIElement* value = Element("ProgressValue");
    ASSERT_NE(track, nullptr);
    EXPECT_NEAR(value->GetLayoutHalfSize().x, track->GetLayoutHalfSize().x * 0.5f, 1e-4f);
    EXPECT_NEAR(value->GetLayoutCentre().x - value->GetLayoutHalfSize().x,
                track->GetLayoutCentre().x - track->GetLayoutHalfSize().x, 1e-4f) << "filled from the left";

    const Image texture = ReadTexture(*m_hud->GetFrameBuffer().GetTexture());
    ASSERT_EQ(texture.width, 1920);
    ASSERT_EQ(texture.height, 1080);
    Save(texture, "hud.png");
    // View units (y up, -1 .. 1 high, x scaled by the height) to texture pixels, bottom row first.
    auto pixel = [](glm::vec2 units) { return glm::ivec2(960.0f + units.x * 540.0f, 540.0f + units.y * 540.0f); };
    // The track's row: accent colour in the filled half, the track's own colour in the other.
    const glm::vec2 centre = track->GetLayoutCentre();
    const float quarter = track->GetLayoutHalfSize().x * 0.5f;
    const glm::ivec2 filledAt = pixel(centre - glm::vec2(quarter, 0.0f));
    const glm::ivec2 emptyAt = pixel(centre + glm::vec2(quarter, 0.0f));
    const unsigned char* filled = texture.At(filledAt.x, filledAt.y);
    const unsigned char* empty = texture.At(emptyAt.x, emptyAt.y);
    EXPECT_GT(int(filled[2]), int(filled[0]) + 60) << "accent blue";
    EXPECT_LT(int(empty[2]), 90) << "dark button grey";
    EXPECT_GT(int(empty[3]), 200);
    EXPECT_LT(centre.y, -0.2f) << "the bar lies in the lower part, clear of the message";
    // The message panel in the middle holds light text pixels.
    int light = 0;
    for (int y = 540 - 30; y < 540 + 30; ++y)
        for (int x = 760; x < 1160; ++x)
            light += texture.At(x, y)[0] > 200 && texture.At(x, y)[1] > 200;
    EXPECT_GT(light, 200);
    EXPECT_EQ(int(texture.At(5, 5)[3]), 0) << "transparent where no panel is";

    // The plane: three alpha-plane corners in front of the viewer, drawn over everything.
    GeometryRenderer* scene = Scene();
    ASSERT_NE(scene, nullptr) << "Core's renderer is the real one";
    scene->Clear(false);
    m_hud->Draw();
    ASSERT_EQ(scene->GetAlphaPlanes().size(), 3u);
    EXPECT_EQ(scene->GetAlphaPlanes()[0].ignoreDepth, 1);
    EXPECT_EQ(scene->GetAlphaPlanes()[0].texture, m_hud->GetFrameBuffer().GetTexture());

    QV::Camera* camera = m_core->GetCamera();
    camera->SetPosition(m_core->GetVRWorldTransform()->TransformStoredPoint());
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera->Update();
    m_hud->Update(0.016f); // the HUD frame follows the camera
    scene->Clear(false);
    m_hud->Draw();
    const Raster view = m_driver->GetApp()->OffScreenRender(glm::tvec2<int>(640, 360), false, 60.0f, false);
    ASSERT_TRUE(view.Valid());
    const Image picture = FromRaster(view);
    Save(picture, "hud_view.png");
    const unsigned char* middle = picture.At(320, 180 + 10);
    EXPECT_GT(int(middle[0]) + int(middle[1]) + int(middle[2]), 60) << "the message panel fills the middle";
    narration->SetStateForTest(0);
}

// Display windows: a duration of 0 shows nothing, a new message replaces the old; while a large message shows
// and the progress bar is hidden the HUD plane is left out, with the bar both are drawn.
TEST_F(HUDGLTest, DisplayWindowsAndWhatIsDrawn)
{
    GeometryRenderer* scene = Scene();
    ASSERT_NE(scene, nullptr);
    m_hud->ShowMessage("never", 0, true);
    EXPECT_FALSE(m_hud->IsShowingMessage());
    scene->Clear(false);
    m_hud->Draw();
    EXPECT_TRUE(scene->GetAlphaPlanes().empty());

    m_hud->ShowMessage("first", 60000, true);
    m_hud->ShowMessage("second", 60000, true);
    EXPECT_TRUE(m_hud->IsShowingMessage());
    m_hud->PreDrawGUI();
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(Element("HudText"))->GetText(), "second");

    m_hud->ShowLargeMessage("Connection lost", 60000);
    scene->Clear(false);
    m_hud->Draw();
    EXPECT_EQ(scene->GetAlphaPlanes().size(), 6u) << "the label and the warning icon, no HUD plane";
    m_hud->ShowProgressBar();
    scene->Clear(false);
    m_hud->Draw();
    EXPECT_EQ(scene->GetAlphaPlanes().size(), 9u) << "and the HUD plane";
    m_hud->HideProgressBar();
    EXPECT_FALSE(Element("ProgressBar")->IsVisible());

    // A window of 50 ms on the platform clock, driven by hand: shown until its last nanosecond, then gone; with
    // nothing due and nothing visible the panels are not rendered again.
    {
        TestSupport::FrameClock clock;
        m_hud->ShowMessage("short", 50, true);
        m_hud->PreDrawGUI();
        clock.AdvanceSeconds(0.049);
        EXPECT_TRUE(m_hud->IsShowingMessage()) << "49 ms into its 50";
        clock.AdvanceSeconds(0.001);
        EXPECT_FALSE(m_hud->IsShowingMessage()) << "50 ms on";
        m_hud->PreDrawGUI(); // hides the panel
        const int renders = m_hud->GetRenderCount();
        m_hud->PreDrawGUI();
        EXPECT_EQ(m_hud->GetRenderCount(), renders) << "nothing due, nothing visible: no render";
    }
    scene->Clear(false);
}

TEST_F(HUDGLTest, TheInfoLabelShowsForTheFrameItWasAskedForWithoutTheWarningIcon)
{
    GeometryRenderer* scene = Scene();
    ASSERT_NE(scene, nullptr);
    for (int frame = 0; frame < 2; ++frame)
    {
        m_hud->ShowInfoLabel("Which color looks better?");
        scene->Clear(false);
        m_hud->Draw();
        EXPECT_EQ(scene->GetAlphaPlanes().size(), 3u) << "frame " << frame << ": the label alone";
    }
    scene->Clear(false);
    m_hud->Draw();
    EXPECT_TRUE(scene->GetAlphaPlanes().empty()) << "not asked for again: gone";
}

// The label in front of the viewer is as large as its text at the 72 DPI its texture is drawn at, whatever DPI
// the pass before left the text engine at (the desktop monitor's leaves 92): a label made after such a pass is
// neither a larger box around smaller text nor a box that cuts it.
TEST_F(HUDGLTest, TheLabelIsSizedAtItsTexturesDPIWhateverThePassBeforeLeft)
{
    GeometryRenderer* scene = Scene();
    ASSERT_NE(scene, nullptr);
    TextEngine* engine = TextEngine::GetInstance();
    const glm::ivec2 saved = engine->GetDPI();
    for (const int left : {72, 92, 96, 144})
    {
        SCOPED_TRACE(left);
        // A text of its own each time: the label textures are cached by their text.
        const std::string text = "Which color looks better at " + std::to_string(left) + "?";
        engine->SetDPI(72, 72);
        const glm::ivec2 wanted = engine->MeasureText(text, engine->GetStyleIndex("Large")) + glm::ivec2(20);
        engine->SetDPI(left, left);
        m_hud->ShowInfoLabel(text);
        scene->Clear(false);
        m_hud->Draw();
        const std::vector<GeometryRenderer::LabelRecord>& planes = scene->GetAlphaPlanes();
        ASSERT_EQ(planes.size(), 3u) << "the label's three corners";
        ASSERT_NE(planes[0].texture, nullptr);
        EXPECT_EQ(planes[0].texture->m_width, wanted.x);
        EXPECT_EQ(planes[0].texture->m_height, wanted.y);
        EXPECT_EQ(planes[0].rectangle.x, wanted.x);
        EXPECT_EQ(planes[0].rectangle.y, wanted.y);
        // In the room: 0.0005 m a pixel from its first corner to the next along its width.
        const std::vector<GeometryVertex>& vertices = scene->GetVertices();
        EXPECT_NEAR(glm::distance(vertices.at(planes[0].index).position, vertices.at(planes[1].index).position),
                    0.0005f * float(wanted.x), 1e-5f);
    }
    engine->SetDPI(saved.x, saved.y);
    scene->Clear(false);
}

// The recording warning against what the microphone delivers, frame by frame in half-second steps over 7 s of
// recording: it stays hidden for the first 5 s, then shows only when no captured block ever reached the
// sound level. One loud stretch is enough; a new recording starts unheard again.
TEST_F(HUDGLTest, TheMicrophoneWarningShowsOnlyAfterFiveSilentSeconds)
{
    AudioScene* audio = m_core->GetAudioScene();
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(narration, nullptr);
    auto feed = std::make_shared<TestSupport::ScriptedCaptureFeed>();
    audio->SetCaptureFeed(feed);

    struct Case
    {
        const char* name;
        int16_t level;      // while the loud stretch lasts
        float loudUntil;    // seconds into the recording
        bool warned;        // after 5 s
    };
    const Case cases[] = {
        {"silence", 0, 0.0f, true},
        {"just below the sound level", 389, 7.0f, true},
        {"at the sound level", 390, 7.0f, false},
        {"speech throughout", 3000, 7.0f, false},
        {"a word at the start, then silence", 3000, 1.0f, false},
        {"silence again in a new recording", 0, 0.0f, true},
    };
    const float dt = 0.5f;
    for (const Case& c : cases)
    {
        narration->SetStateForTest(NarrationPlayer::Recording);
        for (float t = dt; t <= 7.0f; t += dt)
        {
            feed->level = t <= c.loudUntil ? c.level : int16_t(0);
            feed->waiting = AudioScene::k_blockSamples + 1; // one block this frame
            narration->SetElapsedSecondsForTest(t);
            audio->Update(dt);
            m_hud->Update(dt);
            m_hud->PreDrawGUI();
            ASSERT_EQ(feed->waiting, 1) << c.name << ": the frame took its block";
            EXPECT_EQ(Element("WarningPanel")->IsVisible(), t >= 6.0f && c.warned) << c.name << " at " << t << " s";
        }
        narration->SetStateForTest(NarrationPlayer::Idle);
        m_hud->PreDrawGUI();
        EXPECT_FALSE(Element("WarningPanel")->IsVisible()) << c.name << ": the recording ended";
    }
    audio->SetCaptureFeed(nullptr);
}

// The scale bar's texts for 0.0042 and 2.34e-7 (pictures/scale_bar_*.png), and the bar drawn with its label.
TEST_F(HUDGLTest, ScaleBarTexts)
{
    HUDScaleBar& bar = m_hud->GetScaleBar();
    const struct
    {
        float x;
        const char* text;
        const char* picture;
    } cases[] = {{0.0042f, "4 mm", "scale_bar_4mm.png"}, {2.34e-7f, "230 nm", "scale_bar_230nm.png"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        bar.SetLength(c.x / 0.015f, false);
        EXPECT_EQ(bar.GetText(), c.text);
        ASSERT_NE(bar.GetLabel(), nullptr);
        const Image label = ReadTexture(*bar.GetLabel());
        EXPECT_EQ(glm::ivec2(label.width, label.height), bar.GetLabelSize());
        Save(label, c.picture);
        int white = 0;
        for (size_t p = 0; p < size_t(label.width) * label.height; ++p)
            white += label.bytes[p * 4] > 200 && label.bytes[p * 4 + 3] > 200;
        EXPECT_GT(white, 20);
    }
    EXPECT_NEAR(bar.GetRatio(), 230.0f / 234.0f, 1e-4f);
    GeometryRenderer* scene = Scene();
    scene->Clear(false);
    bar.Draw(glm::mat4(1.0f));
    EXPECT_EQ(scene->GetLineIndices().size(), 2u);
    ASSERT_EQ(scene->GetBillboards().size(), 1u);
    EXPECT_EQ(scene->GetBillboards()[0].rectangle,
              glm::ivec4(bar.GetLabelSize(), bar.GetLabelSize().x / 2, bar.GetLabelSize().y / 2));
    EXPECT_NEAR(scene->GetVertices()[1].position.x, 0.015f * 230.0f / 234.0f, 1e-6f);
    bar.Reset();
    EXPECT_EQ(bar.GetLabel(), nullptr);
    scene->Clear(false);
    bar.Draw(glm::mat4(1.0f));
    EXPECT_TRUE(scene->GetVertices().empty()) << "hidden after Reset";
}

namespace
{
// Red ahead (+y), blue behind, as lit spheres of the scene's renderer, around a camera at (0, 0, 1).
void AheadAndBehind(Core* core)
{
    GeometryRenderer* scene = dynamic_cast<GeometryRenderer*>(core->GetGeometryRenderer());
    scene->Clear(false);
    scene->AddVertex(glm::vec3(0.0f, 6.0f, 1.0f), 2.5f, glm::ivec4(255, 0, 0, 255));
    scene->AddVertex(glm::vec3(0.0f, -6.0f, 1.0f), 2.5f, glm::ivec4(0, 0, 255, 255));
    scene->EndSpheres();
    QV::Camera* camera = core->GetCamera();
    camera->SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
}
} // namespace

// The mono panorama of 3840 x 2160: 3840 x 1920; its centre column looks forward, column 0 backwards.
// Foveation is off while the faces render and on again after.
TEST_F(HUDGLTest, MonoPanoramaLooksForwardInItsMiddle)
{
    AheadAndBehind(m_core);
    const Raster panorama = m_driver->GetApp()->OffScreenRenderMonoVR(glm::tvec2<int>(3840, 2160), false);
    ASSERT_TRUE(panorama.Valid());
    EXPECT_EQ(panorama.GetSize(), glm::ivec3(3840, 1920, 1));
    const uint8_t* middle = panorama.GetScanLinePtr(960, 0) + 3 * 1920;
    const uint8_t* back = panorama.GetScanLinePtr(960, 0);
    EXPECT_GT(int(middle[0]), 100);
    EXPECT_LT(int(middle[2]), 20);
    EXPECT_GT(int(back[2]), 100);
    EXPECT_LT(int(back[0]), 20);
    // A quarter turn to the right of forward (column 2880) sees neither.
    const uint8_t* right = panorama.GetScanLinePtr(960, 0) + 3 * 2880;
    EXPECT_LT(int(right[0]) + int(right[2]), 20);
    // A small copy for a look.
    Image small{480, 240, 3, {}};
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 480; ++x)
        {
            const uint8_t* p = panorama.GetScanLinePtr(y * 8, 0) + 3 * (x * 8);
            small.bytes.insert(small.bytes.end(), p, p + 3);
        }
    Save(small, "panorama_mono.png");
    m_core->GetGeometryRenderer()->Clear(false);
}

// While a movie capture runs over a playing narration, the panorama is taken from the narrator's shared viewer
// position along the shared look direction, not from the camera.
TEST_F(HUDGLTest, NarratedPanoramaFollowsTheSharedViewer)
{
    AheadAndBehind(m_core);
    m_core->GetCamera()->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f)); // the camera looks elsewhere
    StateSync::WorldState* world = m_core->GetWorldState();
    world->Set(StateSync::Global::NarrationViewerPosition, glm::vec3(0.0f, 0.0f, 1.0f));
    world->Set(StateSync::Global::NarrationViewerLookDirection, glm::vec3(0.0f, -1.0f, 0.0f));
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Playing);
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    const Raster panorama = m_driver->GetApp()->OffScreenRenderMonoVR(glm::tvec2<int>(256, 128), false);
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
    ASSERT_TRUE(panorama.Valid());
    const uint8_t* middle = panorama.GetScanLinePtr(64, 0) + 3 * 128;
    const uint8_t* back = panorama.GetScanLinePtr(64, 0);
    EXPECT_GT(int(middle[2]), 100) << "blue lies along the shared direction";
    EXPECT_GT(int(back[0]), 100) << "red behind";
    m_core->GetGeometryRenderer()->Clear(false);
}

// Foveated rendering is switched off for an off-screen render and back on after, only where it was on.
TEST_F(HUDGLTest, CaptureTurnsFoveationOffAndBackOn)
{
    class Watching : public VoxelProject
    {
    public:
        explicit Watching(Core* core) : VoxelProject(core) {}
        void OnNonUIRender(unsigned int, bool, QV::Camera*, unsigned int) override
        {
            foveatedWhileDrawn = GetIsFoveatedEnabled();
        }
        bool foveatedWhileDrawn = true;
    };
    auto* project = new Watching(m_core);
    project->Init(); // its renderers, the volume renderer among them
    m_core->SetProject(project);
    project->SetFoveated(true);
    ASSERT_TRUE(project->GetIsFoveatedEnabled());
    ASSERT_TRUE(m_driver->GetApp()->OffScreenRender(glm::tvec2<int>(8, 8), false, 60.0f, false).Valid());
    EXPECT_FALSE(project->foveatedWhileDrawn);
    EXPECT_TRUE(project->GetIsFoveatedEnabled());
    project->SetFoveated(false);
    ASSERT_TRUE(m_driver->GetApp()->OffScreenRender(glm::tvec2<int>(8, 8), false, 60.0f, false).Valid());
    EXPECT_FALSE(project->GetIsFoveatedEnabled()) << "left off when it was off";
}

// The cube map: six TGA faces with their header, 512 x 512 BGR pixels, bottom row first; a folder that cannot
// be written is reported.
TEST_F(HUDGLTest, CubeMapFacesAsTgaFiles)
{
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("cubemap-%%%%%%");
    fs::create_directories(folder);
    AheadAndBehind(m_core);
    ASSERT_TRUE(m_driver->GetApp()->GenerateCubeMap(folder.string()));
    for (const char* name : {"xp.tga", "xn.tga", "yp.tga", "yn.tga", "zp.tga", "zn.tga"})
    {
        SCOPED_TRACE(name);
        std::ifstream file((folder / name).string(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), 18u + 512u * 512u * 3u);
        const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 24, 0};
        EXPECT_EQ(bytes.substr(0, 18), std::string(reinterpret_cast<const char*>(header), 18));
    }
    fs::remove_all(folder);
    TestSupport::LogLines log;
    EXPECT_FALSE(m_driver->GetApp()->GenerateCubeMap("/proc/no-such-folder"));
    EXPECT_TRUE(log.Contains("could not be written"));
    m_core->GetGeometryRenderer()->Clear(false);
}

// The instanced spheres: two instances in one draw, each at its own transform in its own colour, over the
// scene; without instances nothing is drawn and the GL state is left as it was.
TEST_F(HUDGLTest, InstancedSpheresKeepTheirOrder)
{
    PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer();
    ASSERT_NE(spheres, nullptr);
    ASSERT_TRUE(spheres->HasModel());
    QV::Camera* camera = m_core->GetCamera();
    camera->SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    auto place = [](float x)
    { return glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(x, 4.0f, 1.0f)), glm::vec3(0.6f)); };
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF404040u));
    spheres->AddInstance(place(-0.8f), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    spheres->AddInstance(place(0.8f), glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(spheres->GetInstanceCount(), 2u);
    const Raster view = m_driver->GetApp()->OffScreenRender(glm::tvec2<int>(96, 64), false, 60.0f, false);
    ASSERT_TRUE(view.Valid());
    Save(FromRaster(view), "instanced_spheres.png");
    const uint8_t* l = view.GetScanLinePtr(32, 0) + 3 * 34;
    const uint8_t* r = view.GetScanLinePtr(32, 0) + 3 * 62;
    EXPECT_GT(int(l[0]), int(l[1]) + 40) << "instance 0 is red, on the left";
    EXPECT_GT(int(r[1]), int(r[0]) + 40) << "instance 1 is green, on the right";

    spheres->Clear();
    EXPECT_EQ(spheres->GetInstanceCount(), 0u);
    glEnable(GL_BLEND);
    QV::Model model;
    spheres->Draw(model);
    EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "nothing drawn, nothing changed";
    glDisable(GL_BLEND);
}

// The avatar mirror: the procedural face drawn by the mirror's own geometry renderer into its panel, with the
// "Avatar Preview" caption (pictures/hud_mirror.png).
TEST_F(HUDGLTest, AvatarMirrorShowsTheFace)
{
    QV::Camera* camera = m_core->GetCamera();
    camera->SetPosition(glm::vec3(0.0f, 0.0f, 1.5f));
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera->Update();
    m_hud->ShowAvatarMirror(5000);
    m_hud->Update(0.016f);
    // The face is drawn where the mirror's last draw placed it: the first frame places, the second shows.
    m_hud->PreDrawGUI();
    m_hud->PreDrawGUI();
    EXPECT_TRUE(Element("AvatarInMirror")->IsVisible());
    EXPECT_TRUE(Element("AvatarTextPanel")->IsVisible());
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(Element("PreviewText"))->GetText(), "Avatar Preview");
    const Image texture = ReadTexture(*m_hud->GetFrameBuffer().GetTexture());
    Save(texture, "hud_mirror.png");
    const QV::GUIElement* mirror = Element("AvatarInMirror");
    const glm::vec2 low = mirror->GetLayoutCentre() - mirror->GetLayoutHalfSize();
    const glm::vec2 high = mirror->GetLayoutCentre() + mirror->GetLayoutHalfSize();
    int face = 0;
    for (int y = int(540.0f + low.y * 540.0f); y < int(540.0f + high.y * 540.0f); ++y)
        for (int x = int(960.0f + low.x * 540.0f); x < int(960.0f + high.x * 540.0f); ++x)
            face += texture.At(x, y)[0] > 180 && texture.At(x, y)[1] > 150 && texture.At(x, y)[3] > 200;
    EXPECT_GT(face, 500) << "the face's light panel fills part of the mirror";
}

// The grab-to-move hint shows while the wrist's flip menu is open in a headset, and goes with it.
TEST_F(HUDGLTest, TheGrabHintFollowsTheOpenFlipMenu)
{
    auto device = std::make_shared<TestSupport::StubDevice>();
    VRSelector::SetDeviceFactory(3, [device](std::string&) { return device; });
    ASSERT_TRUE(m_core->GetVRSelector()->TrySetState(3));
    FlipMenu* flip = m_core->GetFlipMenu();
    ASSERT_NE(flip, nullptr);
    // A palm-up wrist: the first quarter turn that faces up in the room.
    glm::mat4 palmUp(0.0f);
    for (int i = 0; i < 4 && palmUp == glm::mat4(0.0f); ++i)
        for (const glm::vec3 axis : {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)})
        {
            const glm::mat4 wrist = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>() * float(i), axis);
            if (FlipMenu::FacingAmount(wrist, m_core->GetVRWorldTransform()->GetMatrix()) > 0.8f)
                palmUp = wrist;
        }
    ASSERT_NE(palmUp, glm::mat4(0.0f));

    flip->SetTransform(palmUp);
    flip->Update();
    ASSERT_TRUE(flip->IsOpen());
    m_hud->PreDrawGUI();
    EXPECT_TRUE(Element("GrabToMove")->IsVisible());

    flip->SetEnabled(false);
    flip->Update();
    ASSERT_FALSE(flip->IsOpen());
    m_hud->PreDrawGUI();
    EXPECT_FALSE(Element("GrabToMove")->IsVisible());
    VRSelector::SetDeviceFactory(3, {});
}

// A thumbnail shows the data alone: the sky and the room are left out, so the picture is the clear colour
// where a normal view of the same camera shows the sky (pictures/view_sky.png, pictures/view_thumbnail.png).
TEST_F(HUDGLTest, AThumbnailViewDrawsNeitherSkyNorRoom)
{
    ConfigManager::SetIntVariable("skyboxID", 0);
    tsApplication* app = m_driver->GetApp();
    CaptureManager* capture = m_core->GetCaptureManager();
    const auto colours = [](const Raster& picture)
    {
        std::set<std::array<uint8_t, 3>> seen;
        for (int y = 0; y < picture.GetSize().y; ++y)
            for (int x = 0; x < picture.GetSize().x; ++x)
            {
                const uint8_t* p = picture.GetScanLinePtr(y, 0) + 3 * x;
                seen.insert({p[0], p[1], p[2]});
            }
        return seen;
    };
    const Raster sky = app->OffScreenRender(glm::tvec2<int>(64, 64), false, 75.0f, false);
    capture->SetIsThumbnailCapture(true);
    const Raster thumbnail = app->OffScreenRender(glm::tvec2<int>(64, 64), false, 75.0f, false);
    capture->SetIsThumbnailCapture(false);
    ASSERT_TRUE(sky.Valid());
    ASSERT_TRUE(thumbnail.Valid());
    Save(FromRaster(sky), "view_sky.png");
    Save(FromRaster(thumbnail), "view_thumbnail.png");
    EXPECT_GT(colours(sky).size(), 1u);
    EXPECT_EQ(colours(thumbnail).size(), 1u);
}

// Who is in the room shows at the top right of a desktop window while it is in one: the names the room shares in
// slot order, this user's own from its settings and marked, a user without a name by slot, a name's mark-up shown
// as text; a long list ends in a count; nothing once the window has left the room.
TEST_F(HUDGLTest, TheRoomsUsersShowAtTheDesktopWhileItIsInARoom)
{
    TestSupport::HeldClock clock;
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    StateSync::WorldState& world = *m_core->GetWorldState();
    ConfigManager::SetStringVariable("avatarName", "Ada");
    StateSync::StringList names(32);
    names[2] = "Bob <b>";
    world.GetSlots().Set<StateSync::Slot::UserNames>(names);
    TestSupport::EnterClientStateKeepingWorld(client, world, MultiplayerClient::Connected);
    client.SetUserId(1);
    client.SetClientSlots((1u << 1) | (1u << 2) | (1u << 5));
    m_driver->Update();
    m_hud->PreDrawGUI();
    ASSERT_TRUE(Element("RoomPanel")->IsVisible());
    auto* users = dynamic_cast<QV::GUILabel*>(Element("RoomUsers"));
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->GetText(), "In the room: Ada (you), Bob \xE2\x80\xB9" "b>, user 5");
    EXPECT_TRUE(m_hud->HasSomethingToShow());
    // The panel's dark background and its light text, in the texture's upper right quarter.
    const Image texture = ReadTexture(*m_hud->GetFrameBuffer().GetTexture());
    Save(texture, "hud_room.png");
    const QV::GUIElement* panel = Element("RoomPanel");
    const glm::vec2 low = panel->GetLayoutCentre() - panel->GetLayoutHalfSize();
    const glm::vec2 high = panel->GetLayoutCentre() + panel->GetLayoutHalfSize();
    EXPECT_GT(low.x, 0.0f);
    EXPECT_GT(low.y, 0.0f);
    int dark = 0, light = 0;
    for (int y = int(540.0f + low.y * 540.0f); y < int(540.0f + high.y * 540.0f); ++y)
        for (int x = int(960.0f + low.x * 540.0f); x < int(960.0f + high.x * 540.0f); ++x)
        {
            const unsigned char* p = texture.At(x, y);
            dark += p[3] > 200 && p[0] < 80;
            light += p[3] > 200 && p[0] > 200 && p[1] > 200;
        }
    EXPECT_GT(dark, 1000) << "the panel";
    EXPECT_GT(light, 100) << "its text";
    // It gives way to the menus, whose title bar lies there.
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    ASSERT_NE(menus, nullptr);
    menus->SetIsMenuOpen(true, true);
    m_hud->PreDrawGUI();
    EXPECT_FALSE(Element("RoomPanel")->IsVisible());
    menus->SetIsMenuOpen(false, true);
    m_hud->PreDrawGUI();
    EXPECT_TRUE(Element("RoomPanel")->IsVisible());

    names[6] = std::string(30, 'x');
    for (int slot = 7; slot < 14; ++slot)
        names[size_t(slot)] = "u" + std::to_string(slot);
    world.GetSlots().Set<StateSync::Slot::UserNames>(names);
    client.SetClientSlots(client.GetClientSlots() | (0x3FFu << 6));
    m_driver->Update();
    m_hud->PreDrawGUI();
    EXPECT_EQ(users->GetText(), "In the room: Ada (you), Bob \xE2\x80\xB9" "b>, user 5, " + std::string(24, 'x') +
                                    ", u7, u8, u9, u10 and 5 more");

    TestSupport::EnterClientState(client, MultiplayerClient::Offline);
    m_driver->Update();
    m_hud->PreDrawGUI();
    EXPECT_FALSE(Element("RoomPanel")->IsVisible());
}
