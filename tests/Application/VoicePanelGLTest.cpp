// Voice in the window of a torch-mode application: Core hands the voice-control component the microphone and the
// speech-to-text runner, a spoken command recorded on Core's WAV writer is transcribed and answered on the
// head-up display, and while a command is recorded the display's voice panel shows the microphone's level.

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
#include "Audio/WaveWriter.h"
#include "QV/FileSystem/QVFileSystem.h"
#include "QV/GUI/GUIElement.h"
#include "QV/Texture/QVTexture.h"
#include "Support/ScratchFolder.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolchainRegistry.h"
#include "VoiceControl/Speech/WhisperRunner.h"
#include "VoiceControl/SpeechTestSupport.h"
#include "VoiceControl/VoiceCommandManager.h"

namespace
{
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
