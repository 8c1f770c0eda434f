// The visualisation commands as spoken, on the render modes of our scheme file: the slider steps and settings
// with their raw results (the log and normalised ranges, the fixed global interval, the per-channel trade of
// places, 8-bit scaling, quality's inversion, the refusals), the render-mode switches, the channel and mask
// commands, and the answers without a project.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "VolumeRender/RenderSchemes/RenderSchemesTestSupport.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Scene/Projects/SharedProjectSettings.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "Interface/MenuStates/MenuState.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/KeyFrames/WorldStateTrack.h"
#include "Media/Narration/NarrationPlayer.h"
#include "VoiceControl/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"
#include "Framework/GLTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "Support/ScratchFolder.h"
#include "SpeechTestSupport.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "VoiceControl/Speech/WhisperRunner.h"
#include "VoiceTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace VisualizationVoiceCommandsTestLocal
{
namespace
{
using Answers = std::vector<std::string>;
using Render = RenderSchemes::Render;

std::string Hint(const std::string& example) { return "I didn't catch that. Try to say: \"" + example + "\""; }

// A project's volume renderer is made with GL objects: the commands run with a context current.
class VisualizationVoiceCommandsTest : public VoiceTest::VoiceFixture
{
protected:
    static void SetUpTestSuite()
    {
        VoiceFixture::SetUpTestSuite();
        s_context = std::make_unique<QV::GLContext>();
        if (!s_context->Create(QV::GLContext::Options()))
            s_context.reset();
    }
    static void TearDownTestSuite() { s_context.reset(); }

    void SetUp() override
    {
        if (!s_context)
            GTEST_SKIP() << "no GL context";
        s_context->MakeCurrent();
        ASSERT_TRUE(RenderSchemesTestSupport::InstallOurRenderModes());
        // Our scheme file has no quality slider; the volume renderer's step count stands in for one here.
        Render::FloatParameter quality;
        quality.name = "Quality";
        quality.uniform = "u_quality";
        quality.value = 2.0f;
        quality.min = 1.0f;
        quality.max = 5.0f;
        RenderSchemes::GetRenderArray()[0].GetFloatVect().push_back(quality);
        VoiceFixture::SetUp();
    }
    void TearDown() override
    {
        VoiceFixture::TearDown();
        RenderSchemes::GetRenderArray().clear();
    }

    static inline std::unique_ptr<QV::GLContext> s_context;

    // An empty project brought up as its owners do, so that it has its render schemes and volume renderer.
    VoxelProject* OpenProject()
    {
        VoxelProject* project = VoiceFixture::OpenProject();
        project->Init();
        return project;
    }
    RenderSchemes& Schemes() { return *m_core->GetCurrentProject()->GetRenderSchemes(); }
    Render& Current() { return *Schemes().GetCurrentRender(); }
    float FloatRaw(const char* name) { return Current().FindFloatParameter(name)->value; }
    glm::vec2 Vec2Raw(const char* name) { return Current().FindVect2Parameter(name)->value; }
    glm::vec3 Vec3Raw(const char* name) { return Current().FindVect3Parameter(name)->value; }
    glm::vec4 Vec4Raw(const char* name) { return Current().FindVect4Parameter(name)->value; }
};

// Every raw slider value of the current render mode, to tell what a command changed.
struct Sliders
{
    float brightness, brightness4, opacity, contrast, quality;
    glm::vec2 threshold, window;
    glm::vec3 channelBrightness;
    glm::vec4 contrasts, thresholdLow, thresholdHigh, windowLow, windowHigh;
};

TEST_F(VisualizationVoiceCommandsTest, WithoutAProjectEveryCommandAsksForOne)
{
    for (const char* sentence : {"show mask colors", "hide masks", "auto window", "set the brightness to 2",
                                 "set the upper threshold to 40", "brightness up", "increase the lower window",
                                 "turn on channel 2", "turn on surface"})
    {
        SCOPED_TRACE(sentence);
        EXPECT_EQ(Say(sentence), Answers{"Open a project to change a visualization setting"});
    }
}

TEST_F(VisualizationVoiceCommandsTest, SliderCommandsMoveTheRawValuesAsTheirMathsSays)
{
    // Defaults of our scheme file: raw threshold and window (-4, 0) on log ranges normalised between e^-4 and 1,
    // brightness and opacity 0 on the log range [-19, 3], contrast 1 on [0.1, 10]; quality 2 on [1, 5].
    const float e4 = std::exp(-4.0f);
    auto normalisedRaw = [e4](float fraction) { return std::log((1.0f - e4) * fraction + e4); };
    struct Case
    {
        const char* sentence;
        Answers answers;
        // Checks the raw values afterwards (the others must be the defaults).
        std::function<void(Sliders&)> expect;
    };
    const std::vector<Case> cases = {
        {"decrease the upper threshold", {"Maximum Threshold decreased by 5%"}, [](Sliders& s) { s.threshold.y = -0.2f; }},
        // The fixed interval [-4, 0], not the parameter's range, bounds the global step.
        {"increase the upper threshold", {"Maximum Threshold increased by 5%"}, [](Sliders&) {}},
        {"decrease the lower window by 100%", {"Invalid Value: 100%"}, [](Sliders&) {}},
        {"increase the lower window by 0 percent", {"Invalid Value: 0%"}, [](Sliders&) {}},
        // 12.5 steps by 12 and answers as spoken.
        {"increase the lower window by 12.5%", {"Minimum Window increased by 12.5%"},
         [](Sliders& s) { s.window.x = -4.0f + 0.12f * 4.0f; }},
        {"increase the lower threshold of channel 2 by 50%", {"Channel 2 Minimum Threshold increased by 50%"},
         [](Sliders& s) { s.thresholdLow[1] = -2.0f; }},
        {"brightness up", {"Brightness increased by 5%"}, [](Sliders& s) { s.brightness = 0.05f * 22.0f; }},
        {"increase the channel 4 brightness", {"Channel 4 Brightness increased by 5%"},
         [](Sliders& s) { s.brightness4 = 0.05f * 22.0f; }},
        {"decrease the channel 2 brightness by 10%", {"Channel 2 Brightness decreased by 10%"},
         [](Sliders& s) { s.channelBrightness[1] = -0.1f * 22.0f; }},
        {"decrease the contrast by 50%", {"Contrast decreased by 50%"},
         [](Sliders& s) { s.contrast = 0.1f; }},
        {"increase the channel 3 contrast", {"Channel 3 Contrast increased by 5%"},
         [](Sliders& s) { s.contrasts[2] = 1.0f + 0.05f * 9.9f; }},
        // Higher quality is a lower stored number.
        {"increase the quality", {"Quality increased by 5%"}, [](Sliders& s) { s.quality = 2.0f - 0.05f * 4.0f; }},
        {"opacity down", {"Opacity decreased by 5%"}, [](Sliders& s) { s.opacity = -0.05f * 22.0f; }},
        {"increase the opacity of channel 2", {}, [](Sliders&) {}},
        {"set the quality to 1", {"Quality set to 1"}, [](Sliders& s) { s.quality = 5.0f; }},
        {"set the quality to 7", {"Invalid Quality Value"}, [](Sliders&) {}},
        {"set the contrast to 2.5", {"Contrast set to 2.5"}, [](Sliders& s) { s.contrast = 2.5f; }},
        {"set the channel 2 contrast to 1.5", {"Channel 2 contrast set to 1.5"},
         [](Sliders& s) { s.contrasts[1] = 1.5f; }},
        // Not compared with the project's channels.
        {"set channel 4 contrast to 2", {"Channel 4 contrast set to 2"}, [](Sliders& s) { s.contrasts[3] = 2.0f; }},
        {"set channel 4 brightness to 3", {"Channel 4 brightness set to 3"},
         [](Sliders& s) { s.brightness4 = std::log(3.0f); }},
        {"set the channel 1 brightness to 2", {"Channel 1 brightness set to 2"},
         [](Sliders& s) { s.channelBrightness[0] = std::log(2.0f); }},
        {"set the brightness to 100", {"Invalid Brightness Value"}, [](Sliders&) {}},
        {"set the brightness to 999999999999999999999999999999999999999999", {"Invalid Slider Value"},
         [](Sliders&) {}},
        {"set the opacity to 0.5", {"Opacity set to 0.5"}, [](Sliders& s) { s.opacity = std::log(0.5f); }},
        // 8-bit data: the spoken value over 255 is the effective (normalised) bound.
        {"set the lower threshold to 51", {"Minimum Threshold set to 51"},
         [&](Sliders& s) { s.threshold.x = normalisedRaw(0.2f); }},
        {"set the upper threshold to 255", {"Maximum Threshold set to 255"}, [](Sliders&) {}},
        {"set the upper threshold to 300", {"Invalid Maximum Threshold Value. "}, [](Sliders&) {}},
        {"set the upper window of channel 3 to 128", {"Channel 3 Maximum Window set to 128"},
         [&](Sliders& s) { s.windowHigh[2] = normalisedRaw(128.0f / 255.0f); }},
        // The lower bound written, the upper one refused: the lower keeps its new value (the upper bound, 1).
        {"set the lower window of channel 2 to 500", {"Invalid Minimum Window Value"},
         [](Sliders& s) { s.windowLow[1] = 0.0f; }},
        // The plural matches the rule but names no slider: logged, nothing answered or changed.
        {"set the lower thresholds to 5", {}, [](Sliders&) {}},
        {"increase the brightness by 150 percent", {"Invalid Value: 150%"}, [](Sliders&) {}},
        // Missing words: the hints.
        {"brightness", {Hint("Increase the brightness")}, [](Sliders&) {}},
        {"the brightness by 10%", {Hint("Increase the brightness by 10%")}, [](Sliders&) {}},
        {"increase the threshold", {Hint("Increase the lower threshold")}, [](Sliders&) {}},
        {"set the upper window", {Hint("Set the lower window to 45")}, [](Sliders&) {}},
        {"set the contrast", {Hint("Set the contrast to 1.5")}, [](Sliders&) {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sentence);
        OpenProject();
        auto read = [this] {
            return Sliders{FloatRaw("Brightness"), FloatRaw("Brightness  Ch. 4"), FloatRaw("Opacity"),
                           FloatRaw("Contrast"), FloatRaw("Quality"), Vec2Raw("Threshold"), Vec2Raw("Window"),
                           Vec3Raw("Brightness"), Vec4Raw("Contrast"), Vec4Raw("RGBA Threshold Low"),
                           Vec4Raw("RGBA Threshold High"), Vec4Raw("RGBA Window Low"), Vec4Raw("RGBA Window High")};
        };
        Sliders expected = read();
        c.expect(expected);
        EXPECT_EQ(Say(c.sentence), c.answers);
        const Sliders got = read();
        const float tolerance = 1e-4f;
        EXPECT_NEAR(got.brightness, expected.brightness, tolerance);
        EXPECT_NEAR(got.brightness4, expected.brightness4, tolerance);
        EXPECT_NEAR(got.opacity, expected.opacity, tolerance);
        EXPECT_NEAR(got.contrast, expected.contrast, tolerance);
        EXPECT_NEAR(got.quality, expected.quality, tolerance);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_NEAR(got.threshold[i], expected.threshold[i], tolerance) << i;
            EXPECT_NEAR(got.window[i], expected.window[i], tolerance) << i;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got.channelBrightness[i], expected.channelBrightness[i], tolerance) << i;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(got.contrasts[i], expected.contrasts[i], tolerance) << i;
            EXPECT_NEAR(got.thresholdLow[i], expected.thresholdLow[i], tolerance) << i;
            EXPECT_NEAR(got.thresholdHigh[i], expected.thresholdHigh[i], tolerance) << i;
            EXPECT_NEAR(got.windowLow[i], expected.windowLow[i], tolerance) << i;
            EXPECT_NEAR(got.windowHigh[i], expected.windowHigh[i], tolerance) << i;
        }
    }
}

TEST_F(VisualizationVoiceCommandsTest, BoundsThatCrossSwapGloballyAndTradePlacesPerChannel)
{
    OpenProject();
    // Global: the lower bound pushed past the upper one becomes the upper one.
    Say("decrease the upper window by 90%");
    EXPECT_NEAR(Vec2Raw("Window").y, -3.6f, 1e-4f);
    EXPECT_EQ(Say("increase the lower window by 50%"), Answers{"Minimum Window increased by 50%"});
    EXPECT_NEAR(Vec2Raw("Window").x, -3.6f, 1e-4f);
    EXPECT_NEAR(Vec2Raw("Window").y, -2.0f, 1e-4f);
    // Channel 2: the lower bound moved past the upper one trades places with it.
    Say("decrease the upper threshold of channel 2 by 75%");
    EXPECT_NEAR(Vec4Raw("RGBA Threshold High")[1], -3.0f, 1e-4f);
    EXPECT_EQ(Say("increase the lower threshold of channel 2 by 50%"),
              Answers{"Channel 2 Minimum Threshold increased by 50%"});
    EXPECT_NEAR(Vec4Raw("RGBA Threshold Low")[1], -3.0f, 1e-4f);
    EXPECT_NEAR(Vec4Raw("RGBA Threshold High")[1], -2.0f, 1e-4f);
    // The channel step stays in the parameter's own range.
    Say("increase the upper threshold of channel 2 by 99%");
    EXPECT_NEAR(Vec4Raw("RGBA Threshold High")[1], 0.0f, 1e-4f);
    // Setting a channel's upper bound below its lower one trades the two as well.
    EXPECT_EQ(Say("set the upper window of channel 1 to 0"), Answers{"Channel 1 Maximum Window set to 0"});
    EXPECT_NEAR(Vec4Raw("RGBA Window Low")[0], -4.0f, 1e-4f);
    EXPECT_NEAR(Vec4Raw("RGBA Window High")[0], -4.0f, 1e-4f);
    // Without "Opacity" in the render mode.
    auto& floats = Current().GetFloatVect();
    floats.erase(std::remove_if(floats.begin(), floats.end(), [](const Render::FloatParameter& p) { return p.name == "Opacity"; }),
                 floats.end());
    EXPECT_EQ(Say("increase the opacity"), Answers{"Opacity is inactive"});
    EXPECT_EQ(Say("set the opacity to 1"), Answers{"Opacity is inactive"});
}

TEST_F(VisualizationVoiceCommandsTest, RenderModeSwitchesFollowTheirRules)
{
    OpenProject();
    Current().EnableOption("ROI", true, false);
    struct Step
    {
        const char* sentence;
        Answers answers;
        int renderId;                     // afterwards
        std::vector<const char*> enabled;  // options on afterwards
        std::vector<const char*> disabled;
    };
    const std::vector<Step> steps = {
        {"turn off average", {"Average is a default setting and it can't be turned off"}, 0, {"ROI"}, {}},
        {"toggle average", {"Average is a default setting and it can't be turned off"}, 0, {}, {}},
        {"show depth map", {Hint("Turn on depth map")}, 0, {}, {"ZMAP"}},
        {"render mode surface", {Hint("Turn on surface")}, 0, {}, {}},
        {"turn on surface", {"Surface enabled"}, 1, {"ROI"}, {}},
        {"turn on gradient map", {"Gradient Map is disabled in Surface Render Mode"}, 1, {}, {"GRAD"}},
        // Off, surface goes back to render 0, keeping the ROI.
        {"turn off surface", {"Surface disabled"}, 0, {"ROI"}, {}},
        {"turn off surface", {"Surface already disabled"}, 0, {}, {}},
        {"enable maximum projection", {"Maximum Projection enabled"}, 0, {"MAXPROJECTION", "ROI"}, {}},
        {"enable max projection", {"Maximum Projection already enabled"}, 0, {"MAXPROJECTION"}, {}},
        {"turn on depth map", {"Depth Map enabled"}, 0, {"ZMAP", "MAXPROJECTION"}, {}},
        {"enable depth map", {"Depth Map already enabled"}, 0, {"ZMAP"}, {}},
        {"toggle depth map", {"Depth Map disabled"}, 0, {}, {"ZMAP"}},
        {"turn on average", {"Average enabled"}, 0, {"ROI"}, {"EMISSION", "MAXPROJECTION"}},
        {"turn on absorption", {"Absorption enabled"}, 0, {"EMISSION"}, {}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.sentence);
        EXPECT_EQ(Say(step.sentence), step.answers);
        EXPECT_EQ(Schemes().GetCurrentRenderID(), step.renderId);
        for (const char* option : step.enabled)
            EXPECT_TRUE(Current().IsOptionEnabled(option)) << option;
        for (const char* option : step.disabled)
            EXPECT_FALSE(Current().IsOptionEnabled(option)) << option;
    }
    // Several channels in one colour each: no value or depth map, whichever way.
    Current().EnableOption("COLORRGB", true, false);
    EXPECT_EQ(Say("turn on value map"), Answers{"Value Map is disabled for multichannel datasets"});
    EXPECT_FALSE(Current().IsOptionEnabled("COLORMAP"));
}

// What the render-mode switch and the mask display share with the room (stored in the world state of the
// offline client): the render id (100 for render 0 under the version-2 preset), the variant, the attached
// project's own fields, and the mask display as 4 + 8a + 16b + 32c; and nothing while a narration plays.
TEST_F(VisualizationVoiceCommandsTest, SwitchesShareTheirStateWithTheRoom)
{
    namespace Global = StateSync::Global;
    VoxelProject* project = OpenProject();
    StateSync::WorldState& world = *m_core->GetWorldState();
    world.Set(Global::ShaderRenderID, -7);
    EXPECT_EQ(Say("turn on surface"), Answers{"Surface enabled"});
    EXPECT_EQ(world.Get(Global::ShaderRenderID), 1);
    EXPECT_EQ(world.Get(Global::ShaderVariant), Current().GetActiveVariant());

    project->GetDVR().lock()->SetUseV2Preset(true);
    EXPECT_EQ(Say("turn on gradient map"), Answers{"Gradient Map is disabled in Surface Render Mode"});
    EXPECT_EQ(Say("enable absorption"), Answers{"Absorption enabled"});
    EXPECT_EQ(world.Get(Global::ShaderRenderID), SharedProjectSettings::k_v2RenderID);
    EXPECT_EQ(world.Get(Global::ShaderVariant), Current().GetActiveVariant());

    // While a narration plays the mode stays and nothing is answered.
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    ASSERT_NE(narration, nullptr);
    narration->SetStateForTest(VoiceCmd::VisualizationVoiceCommandHandler::k_narrationPlaying);
    EXPECT_EQ(Say("turn on surface"), Answers{});
    EXPECT_EQ(Schemes().GetCurrentRenderID(), 0);
    narration->SetStateForTest(0);

    // The mask display: each change shares all three options.
    DenseVoxelRenderer& renderer = *project->GetDVR().lock();
    renderer.SetShowMaskedVoxels(true);
    renderer.SetShowUnmaskedVoxels(false);
    renderer.SetShowMaskColors(true);
    EXPECT_EQ(Say("toggle mask colors"), Answers{"Mask colors turned off"});
    EXPECT_EQ(world.Get(Global::IsShowingMasks), 4 + 8);
    EXPECT_EQ(Say("show unmasked voxels"), Answers{"Unmasked voxels turned on"});
    EXPECT_EQ(world.Get(Global::IsShowingMasks), 4 + 8 + 16);

    // The attached project shares through its own fields.
    auto* attached = new VoxelProject(m_core.get(), true);
    attached->Init();
    m_core->SetAttachedProject(attached);
    attached->SetIsCurrent(true);
    project->SetIsCurrent(false);
    ASSERT_EQ(m_core->GetCurrentProject(), attached);
    world.Set(Global::ShaderRenderID, -7);
    EXPECT_EQ(Say("turn on surface"), Answers{"Surface enabled"});
    EXPECT_EQ(world.Get(Global::AttachedShaderRenderID), 1);
    EXPECT_EQ(world.Get(Global::ShaderRenderID), -7);
}

// Any voice event, of any group and whether it changed anything, asks the volume menu in front to re-read the
// render settings at its next tick.
TEST_F(VisualizationVoiceCommandsTest, AnyVoiceEventRefreshesTheVolumeMenuInFront)
{
    OpenProject();
    MenuStateMachine* menus = WireMenus();
    menus->PushState(k_menuTypeRoot);
    menus->PushState(k_menuTypeProjectViewer);
    menus->OnMenuButton();
    auto* volume = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState());
    ASSERT_NE(volume, nullptr);
    volume->OnTick(0.016f);
    ASSERT_FALSE(volume->IsRefreshRequested());
    for (const char* sentence : {"brightness up", "show counting points", "turn off average", "celebrate"})
    {
        SCOPED_TRACE(sentence);
        Say(sentence);
        EXPECT_TRUE(volume->IsRefreshRequested());
        volume->OnTick(0.016f);
        EXPECT_FALSE(volume->IsRefreshRequested()) << "the tick re-read the settings";
    }
}

// While key frames are edited and a key position is selected, a completed switch records the world state there.
TEST_F(VisualizationVoiceCommandsTest, ASwitchIsRecordedIntoTheSelectedKeyFrame)
{
    namespace Global = StateSync::Global;
    OpenProject();
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    const std::shared_ptr<WorldStateTrack> track = keyFrames.GetWorldStateTrack();
    ASSERT_NE(track, nullptr);
    track->AddKeyFrame(0, 1000, false);
    keyFrames.SetTime(0, false);
    ASSERT_EQ(keyFrames.GetKeyFrameTime(KeyFrameManager::k_worldStateTrack), std::make_pair(0, 1000));
    const int before = track->GetValueAt(0).Get(Global::ShaderRenderID);

    keyFrames.SetAreKeyFramesActive(false);
    EXPECT_EQ(Say("turn on surface"), Answers{"Surface enabled"});
    EXPECT_EQ(track->GetValueAt(0).Get(Global::ShaderRenderID), before) << "not editing: the key frame stays";

    keyFrames.SetAreKeyFramesActive(true);
    EXPECT_EQ(Say("enable absorption"), Answers{"Absorption enabled"});
    const bool v2 = m_core->GetCurrentProject()->GetDVR().lock()->GetUseV2Preset();
    EXPECT_EQ(track->GetValueAt(0).Get(Global::ShaderRenderID), v2 ? 100 : 0);
    EXPECT_EQ(Say("turn on surface"), Answers{"Surface enabled"});
    EXPECT_EQ(track->GetValueAt(0).Get(Global::ShaderRenderID), 1);
    keyFrames.SetAreKeyFramesActive(false);
}

TEST_F(VisualizationVoiceCommandsTest, ChannelAndMaskCommandsAnswerAsTheProjectAllows)
{
    OpenProject();
    const struct
    {
        const char* sentence;
        Answers answers;
    } cases[] = {
        {"turn on channel 5", {Hint("Turn on channel 2")}},
        {"channel 2", {Hint("Turn on channel 2")}},
        // The empty project has one channel.
        {"turn on channel 3", {"This project only has 1 channel"}},
        {"hide masks", {"Mask data turned off"}},
        {"masks", {Hint("Show masks")}},
        // The renderer shows mask colours at first.
        {"toggle mask colors", {"Mask colors turned off"}},
        {"show mask colors", {"Mask colors turned on"}},
        {"mask colors", {Hint("Turn on mask colors")}},
        {"automatic threshold", {"Auto Threshold"}},
        {"autothreshold", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(Say(c.sentence), c.answers);
    }
}
// The whole road of a spoken command: espeak-ng speaks into the microphone's WAV writer, the runner transcribes
// the recording, the voice-control component's cleaning and the grammar turn it into a command, and the
// render settings of a two-channel project change as the grammar says.
TEST_F(VisualizationVoiceCommandsTest, SpokenCommandsChangeTheRenderSettings)
{
    ASSERT_TRUE(SpeechTest::HaveSpeaker()) << "espeak-ng is missing (scripts/packages.txt)";
    TestSupport::BasicScratchFolder<std::filesystem::path> folder("SpokenCommands");
    // A finished 8-bit project of two channels, opened as its owners open it.
    ProjectIO::Project file = ProjectIO::CreateProject(folder.Path().string(), "twoChannels", false);
    const glm::ivec3 block(8);
    file.Init(ProjectIO::UINT8, ProjectIO::Channels(2), block, 1, 0);
    ASSERT_TRUE(file.AddBlock(ProjectTestSupport::MakeBlock(
                                  ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::Channels(2)),
                                  block, 1u),
                              0, 0, MemoryReservation(), false));
    file.Wait();
    file.FinilizeConversion();
    const std::string path = file.GetPathToTsjFile().string();
    file.Close();
    auto* project = new VoxelProject(m_core.get(), false);
    project->Init();
    project->ResetFrameHz();
    project->OpenProjectFile(path.c_str(), false, true);
    m_core->SetProject(project);
    ASSERT_EQ(m_core->GetCurrentProject(), project);
    ASSERT_EQ(project->GetChannelCount(), 2);

    WaveWriter writer;
    writer.SetFileName(folder / "voiceCommand", QV::Location::WorkingDir);
    VoiceCmd::WhisperRunner::Setup setup;
    setup.writeRecording = [&writer] { return writer.Write(); };
    setup.recordingPath = [&folder](const std::string& name) { return folder / (name + ".wav"); };
    VoiceCmd::WhisperRunner runner(setup);
    ASSERT_TRUE(runner.WaitUntilLoaded()) << runner.GetLoadError();
    auto speak = [&](const char* sentence) {
        SpeechTest::Record(writer, SpeechTest::Speak(sentence, folder / "spoken.wav"));
        const std::string text = runner.Transcribe("voiceCommand", true);
        return Say(VoiceControlComponent::CleanTranscription(text));
    };

    const float before = FloatRaw("Brightness");
    EXPECT_EQ(speak("brightness up"), Answers{"Brightness increased by 5%"});
    EXPECT_NEAR(FloatRaw("Brightness"), before + 0.05f * 22.0f, 1e-4f);

    EXPECT_EQ(Say("hide channel 2"), Answers{"Channel 2 turned off"});
    EXPECT_FALSE(Current().IsChannelEnabled(1));
    EXPECT_EQ(speak("show channel two"), Answers{"Channel 2 turned on"});
    EXPECT_TRUE(Current().IsChannelEnabled(1));

    // The grammar's render-mode rule wants a switch word: "render mode surface" gets the hint, the mode stays.
    EXPECT_EQ(speak("render mode surface"), Answers{Hint("Turn on surface")});
    EXPECT_EQ(Schemes().GetCurrentRenderID(), 0);
    EXPECT_EQ(speak("turn on surface"), Answers{"Surface enabled"});
    EXPECT_EQ(Schemes().GetCurrentRenderID(), 1);
}
}  // namespace
}  // namespace VisualizationVoiceCommandsTestLocal
