// Voice in the window of a torch-mode application: Core hands the voice-control component the microphone and the
// speech-to-text runner, a spoken command recorded on Core's WAV writer is transcribed and answered on the
// head-up display, and while a command is recorded the display's voice panel shows the microphone's level. A
// name dictated into Core's text-entry prompt (no command word) comes back in its text box.

#include <cctype>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "AppTestSupport.h"
#include "Application/Core.h"
#include "Application/ExecutionDriver.h"
#include "Application/HUD.h"
#include "Application/tsApplication.h"
#include "Audio/AudioScene.h"
#include "Audio/DictationAudio.h"
#include "Audio/WaveWriter.h"
#include "MenuStates/MenuStateMachine.h"
#include "QV/FileSystem/QVFileSystem.h"
#include "QV/GUI/GUIElement.h"
#include "QV/Texture/QVTexture.h"
#include "Support/ScratchFolder.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolchainRegistry.h"
#include "VirtualDisplay/VoicePrompt.h"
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
    // A loud voice at the microphone: the level eases up to it over the frames.
    AudioScene* audio = m_core->GetAudioScene();
    ASSERT_NE(audio, nullptr);
    float level = 0.0f;
    for (int frame = 0; frame < 30; ++frame)
    {
        *audio->GetCaptureAmplitudePtr() = 3000;
        hud->Update(0.05f);
        EXPECT_GE(hud->GetVoiceLevel(), level);
        level = hud->GetVoiceLevel();
    }
    EXPECT_GT(level, 0.95f);
    hud->PreDrawGUI();
    EXPECT_TRUE(panel->IsVisible());
    const QV::GUIElement* middle = hud->GetRoot()->FindElement("bar3");
    const QV::GUIElement* outer = hud->GetRoot()->FindElement("bar1");
    ASSERT_TRUE(middle && outer);
    EXPECT_GT(middle->GetLayoutHalfSize().y, 1.8f * outer->GetLayoutHalfSize().y) << "the middle bar the tallest";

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
    EXPECT_EQ(hud->GetVoiceLevel(), 0.0f);
}
}  // namespace
