// Voice in the window of a torch-mode application: Core hands the voice-control component the microphone and the
// speech-to-text runner, a spoken command recorded on Core's WAV writer is transcribed and answered on the
// head-up display, and while a command is recorded the display's voice panel shows the microphone's level. A
// name dictated into Core's text-entry prompt (no command word) comes back in its text box.

#include <cctype>

#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/HUD.h"
#include "App/tsApplication.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "Audio/DictationAudio.h"
#include "Audio/WaveWriter.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/Texture/QVTexture.h"
#include "Support/ScratchFolder.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolchainRegistry.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"
#include "VoiceControl/Speech/WhisperRunner.h"
#include "VoiceControl/SpeechTestSupport.h"
#include "VoiceControl/VoiceCommandManager.h"

namespace
{
// Core's microphone for the prompt's recording, with the voice detector's answer set by the test (no sound card
// hears espeak's voice here).
struct HeardMicrophone : IDictationAudio
{
    explicit HeardMicrophone(Core* core) : recording(core) {}
    DictationAudio recording;
    bool voice = false;

    float GetMicrophoneLevel() override { return voice ? 400.0f : 0.0f; }
    bool GetIsVoiceDetected() override { return voice; }
    bool IsVoiceCommandRecording() override { return recording.IsVoiceCommandRecording(); }
    void ClearSamples() override { recording.ClearSamples(); }
    void SetFileName(const std::string& name, int root) override { recording.SetFileName(name, root); }
    void StartCapture() override { recording.StartCapture(); }
    void StopCapture() override { recording.StopCapture(); }
};

class VoicePanelGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("VoicePanelGLTest"); }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        VoiceControlComponent::ResetShared();
        m_driver = std::make_unique<ExecutionDriver>();
        ASSERT_EQ(m_driver->Initialize(false, true), 0) << "torch mode: voice control listens";
        m_core = m_driver->GetApp()->GetCore();
        ASSERT_TRUE(m_core->GetTorchMode());
    }
    void TearDown() override
    {
        VoiceControlComponent::ResetShared();
        m_driver.reset();
    }

    std::unique_ptr<ExecutionDriver> m_driver;
    Core* m_core = nullptr;
};

TEST_F(VoicePanelGLTest, ASpokenCommandIsTranscribedAndAnsweredOnTheHeadUpDisplay)
{
    ASSERT_TRUE(SpeechTest::HaveSpeaker()) << "espeak-ng is missing (scripts/packages.txt)";
    const VoiceControlComponent::Services& services = VoiceControlComponent::GetServices();
    ASSERT_NE(services.audio, nullptr);
    ASSERT_EQ(services.speech, m_core->GetWhisperRunner());
    ASSERT_TRUE(m_core->GetWhisperRunner()->WaitUntilLoaded()) << m_core->GetWhisperRunner()->GetLoadError();

    // The recording as the component names it, filled as the microphone fills it.
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder("VoicePanel");
    WaveWriter* writer = m_core->GetWaveWriter();
    services.audio->SetFileName(VoiceControlComponent::k_recordingName, VoiceControlComponent::k_recordingRoot);
    SpeechTest::Record(*writer, SpeechTest::Speak("show channel two", folder / "spoken.wav"));
    const std::string text = services.speech->Transcribe("voiceCommand", true);
    EXPECT_EQ(text, "show channel 2");
    EXPECT_TRUE(QV::FileSystem::IsFile("whisperInput/voiceCommand.wav", QV::Location::ProgramData));

    VoiceControlComponent::DispatchTranscription(text);
    EXPECT_EQ(m_core->GetVoiceCommandManager()->GetRecognisedSentences(), std::vector<std::string>{"show channel 2"});
    EXPECT_TRUE(m_core->GetHUD()->IsShowingMessage()) << "no project: the answer asks for one";
}

// The dictation of a name: the prompt records on Core's WAV writer and has Core's runner transcribe the
// recording again and again while the user speaks. Heard with the command grammar, a name that is no command word
// came back as the nearest command sentence or as nothing; the general language model gives the name.
TEST_F(VoicePanelGLTest, ADictatedNameThatIsNoCommandWordFillsThePrompt)
{
    ASSERT_TRUE(SpeechTest::HaveSpeaker()) << "espeak-ng is missing (scripts/packages.txt)";
    const std::shared_ptr<VoiceCmd::WhisperRunner> runner = m_core->GetWhisperRunner();
    ASSERT_TRUE(runner->WaitUntilLoaded()) << runner->GetLoadError();
    VoicePrompt* prompt = m_core->GetVoicePrompt();
    ASSERT_NE(prompt, nullptr);
    auto microphone = std::make_shared<HeardMicrophone>(m_core);
    prompt->SetAudio(microphone);
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder("VoiceDictation");
    const float dt = 1.0f / 90.0f;
    auto frames = [&](int count) {
        for (int frame = 0; frame < count; ++frame)
        {
            prompt->Update(dt);
            TaskManager::GetInstance()->WaitAll();
            TaskManager::GetInstance()->Update();
        }
    };
    // Names espeak-ng's voice says clearly enough for the model (many others it does not).
    for (const char* name : {"Michael", "Chicago"})
    {
        SCOPED_TRACE(name);
        std::string expected = name;
        for (char& c : expected)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string saved;
        prompt->SetPromptText("Name the landmark");
        prompt->SetOption1Text("Cancel");
        prompt->SetOption2Text("Save");
        prompt->SetTextFilter(&VoicePrompt::NameFilter);
        prompt->SetOption2Callback([&] { saved = prompt->GetText(); });
        prompt->Show();
        ASSERT_TRUE(prompt->IsShown());
        prompt->OnRecordPressed();
        ASSERT_TRUE(prompt->IsRecording());
        SpeechTest::Record(*m_core->GetWaveWriter(), SpeechTest::Speak(name, folder / "spoken.wav"));
        // Half a second of talking at 90 frames a second, each transcription delivered before the next frame;
        // then the silence ends the recording.
        microphone->voice = true;
        frames(45);
        microphone->voice = false;
        frames(300);
        EXPECT_FALSE(prompt->IsRecording());
        EXPECT_EQ(prompt->GetPendingCount(), 0);
        EXPECT_TRUE(QV::FileSystem::IsFile("whisperInput/voicePrompt.wav", QV::Location::ProgramData));
        EXPECT_EQ(prompt->GetText(), expected);
        m_core->GetMenuStateMachine()->OnPromptAction("promptOption2");
        TaskManager::GetInstance()->WaitAll();
        TaskManager::GetInstance()->Update();
        EXPECT_EQ(saved, expected);
        EXPECT_FALSE(prompt->IsShown());
        // The same recording heard as a voice command (written under the command's name) is not the name.
        VoiceControlComponent::GetServices().audio->SetFileName(VoiceControlComponent::k_recordingName,
                                                                VoiceControlComponent::k_recordingRoot);
        EXPECT_NE(runner->Transcribe(VoiceCmd::WhisperRunner::k_commandRequest, true), expected);
    }
    prompt->SetAudio(std::make_shared<DictationAudio>(m_core));
}

TEST_F(VoicePanelGLTest, WhileACommandIsRecordedTheVoicePanelShowsTheMicrophoneLevel)
{
    // The component of a tool in the hand, as the microphone button starts it.
    Tool tool(m_core, "talkTool");
    auto* voice = dynamic_cast<VoiceControlComponent*>(ToolchainRegistry::Create(&tool, "VoiceControlComponent"));
    ASSERT_NE(voice, nullptr);
    HUD* hud = m_core->GetHUD();
    QV::GUIElement* panel = hud->GetRoot()->FindElement("VoiceControl");
    ASSERT_NE(panel, nullptr);
    hud->Update(0.016f);
    hud->PreDrawGUI();
    EXPECT_FALSE(panel->IsVisible());

    voice->StartRecording();
    ASSERT_TRUE(VoiceControlComponent::IsRecording());
    AudioScene* audio = m_core->GetAudioScene();
    ASSERT_NE(audio, nullptr);
    // The bars' heights in points, by the bars' weights 2, 5, 9, 5, 2 of the level, held within 10 and 90.
    const auto heights = [&]
    {
        std::vector<float> shown;
        for (int bar = 1; bar <= 5; ++bar)
        {
            const QV::GUIElement* element = hud->GetRoot()->FindElement(("bar" + std::to_string(bar)).c_str());
            float height = -1.0f;
            for (const QV::GUIConstraint& constraint : element ? element->GetConstraints()
                                                               : std::vector<QV::GUIConstraint>())
                if (constraint.kind == QV::ConstraintKind::height && constraint.unit == QV::ConstraintUnit::pt)
                    height = constraint.value;
            shown.push_back(height);
        }
        return shown;
    };
    // The level is a hundredth of the microphone's mean sample (at least 0.01): it rises at once, and falls by
    // dt x clamp(2 x level, 15, 300), faster the higher it is.
    const struct
    {
        int amplitude;
        float dt;
        float level;
        std::vector<float> bars;
    } frames[] = {
        {0, 0.02f, 0.01f, {10, 10, 10, 10, 10}},
        {700, 0.02f, 7.0f, {14, 35, 63, 35, 14}},
        {3000, 0.02f, 30.0f, {60, 90, 90, 90, 60}},
        {500, 0.05f, 27.0f, {54, 90, 90, 90, 54}},       // 30 - 0.05 x 60
        {500, 0.05f, 24.3f, {48.6f, 90, 90, 90, 48.6f}}, // 27 - 0.05 x 54
        {20000, 0.5f, 200.0f, {90, 90, 90, 90, 90}},
        {600, 0.5f, 50.0f, {90, 90, 90, 90, 90}},        // 200 - 0.5 x 300
        {600, 0.5f, 0.0f, {10, 10, 10, 10, 10}},         // 50 - 0.5 x 100: a long frame falls past the voice,
        {600, 0.02f, 6.0f, {12, 30, 54, 30, 12}},        // which the next frame takes again
        {0, 0.1f, 4.5f, {10, 22.5f, 40.5f, 22.5f, 10}},  // 6 - 0.1 x 15
    };
    for (const auto& f : frames)
    {
        SCOPED_TRACE(testing::Message() << "amplitude " << f.amplitude << " after " << f.level);
        *audio->GetCaptureAmplitudePtr() = f.amplitude;
        hud->Update(f.dt);
        EXPECT_NEAR(hud->GetVoiceLevel(), f.level, 1e-3f);
        const std::vector<float> bars = heights();
        ASSERT_EQ(bars.size(), f.bars.size());
        for (size_t i = 0; i < bars.size(); ++i)
            EXPECT_NEAR(bars[i], f.bars[i], 1e-3f) << "bar " << i + 1;
    }
    // A loud voice for the picture.
    *audio->GetCaptureAmplitudePtr() = 1000;
    hud->Update(0.016f);
    hud->PreDrawGUI();
    EXPECT_TRUE(panel->IsVisible());
    const QV::GUIElement* middle = hud->GetRoot()->FindElement("bar3");
    const QV::GUIElement* outer = hud->GetRoot()->FindElement("bar1");
    ASSERT_TRUE(middle && outer);
    EXPECT_GT(middle->GetLayoutHalfSize().y, 1.8f * outer->GetLayoutHalfSize().y) << "the middle bar the tallest";

    // Under the bars the panel names the microphone it listens to: what stands in the device name's
    // parentheses, else the whole name, wrapped to the panel.
    const auto* device = dynamic_cast<const QV::GUILabel*>(hud->GetRoot()->FindElement("MicDevice"));
    ASSERT_NE(device, nullptr);
    const AudioDeviceSelector* selector = audio->GetDeviceSelector();
    const std::string microphone = selector ? selector->GetCurrentInputDeviceName() : std::string();
    if (std::getenv("PULSE_SERVER"))
    {
        EXPECT_FALSE(microphone.empty()) << "the sound server's capture device is open";
    }
    std::string shown = device->GetText();
    for (size_t at = shown.find("<n>"); at != std::string::npos; at = shown.find("<n>"))
        shown.replace(at, 3, " ");
    EXPECT_EQ(shown, HUD::MicrophoneLabel(microphone));

    // The picture: the panel in the lower middle, "Listening..." and the accent bars, tall in the middle.
    QV::Texture& texture = *hud->GetFrameBuffer().GetTexture();
    std::vector<unsigned char> pixels(size_t(texture.m_width) * texture.m_height * 4);
    texture.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    texture.Unbind();
    const int width = texture.m_width, height = texture.m_height;
    const boost::filesystem::path pictures = boost::filesystem::path(TS_BINARY_DIR) / "pictures";
    boost::filesystem::create_directories(pictures);
    stbi_write_png((pictures / "hud_voice_panel.png").string().c_str(), width, height, 4,
                   pixels.data() + size_t(height - 1) * width * 4, -width * 4);
    // Accent-blue pixels by column over the bars' row: the middle bar's column holds the most.
    auto blueIn = [&](int x0, int x1) {
        int count = 0;
        for (int y = 0; y < height / 2; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const unsigned char* p = &pixels[(size_t(y) * width + x) * 4];
                count += p[2] > p[0] + 60 && p[3] > 200;
            }
        return count;
    };
    const int centre = width / 2;
    const int middleBlue = blueIn(centre - 10, centre + 10);
    const int outerBlue = blueIn(int(width * 0.38) - 10, int(width * 0.38) + 10);
    EXPECT_GT(middleBlue, 0);
    EXPECT_GT(middleBlue, outerBlue);

    voice->StopRecording();
    EXPECT_FALSE(VoiceControlComponent::IsRecording());
    hud->Update(0.016f);
    EXPECT_EQ(hud->GetVoiceLevel(), 0.0f) << "the next listen starts from the microphone as it is then";
}
}  // namespace
