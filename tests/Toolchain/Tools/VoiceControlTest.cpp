// Push-to-talk voice commands through a recording microphone and a scripted speech-to-text runner: which
// presses record, the quiet-audio path, torch mode, and the cleaned
// transcription reaching the command handler on the thread that runs the pool's completions.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Support/LogCapture.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/VoiceControlComponent.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::TwoHandToolchain;

// Two tools are enough: talkTool carries the voice component, and None has no voice component and
// fills the slots the tests don't use.
const char* const k_voiceTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="talkTool" order="1"><component class="DefaultToolScene"/><component class="VoiceControlComponent"/></tool>
</tools>)";

// The microphone: what was asked of it, in order, and whether it hears a voice.
class RecordingMicrophone final : public IDictationAudio
{
public:
    float GetMicrophoneLevel() override { return 0.0f; }
    bool GetIsVoiceDetected() override { return voice; }
    bool IsVoiceCommandRecording() override { return false; }
    void ClearSamples() override { calls.push_back("clear"); }
    void SetFileName(const std::string& name, int root) override
    {
        // The root goes into the text as a number, so one string comparison checks both the file
        // name and the folder it is resolved against.
        calls.push_back("file " + name + " " + std::to_string(root));
    }
    void StartCapture() override { calls.push_back("start"); }
    void StopCapture() override { calls.push_back("stop"); }

    // Tests raise this for chosen frames only; while it stays false, a recording counts as quiet.
    bool voice = false;
    std::vector<std::string> calls;
};

// Runs on the pool's worker and writes its fields without a lock, so tests set the text before
// releasing the button and read the results only after Deliver.
class ScriptedSpeech final : public ISpeechToText
{
public:
    std::string Transcribe(const std::string& name, bool wait) override
    {
        names.push_back(name + (wait ? " wait" : ""));
        thread = std::this_thread::get_id();
        return text;
    }
    std::string text;
    std::vector<std::string> names;
    std::thread::id thread;
};

class VoiceControlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("VoiceControlTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "talkTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        // IsRecording is static, so the state belongs to no single kit and is reset both before
        // and after each test.
        VoiceControlComponent::ResetShared();
        // One worker is enough to put the transcription on a thread other than the test's.
        m_tasks.Start(1);
        // The tone is logged in the microphone's own call list, which lets a test check its place
        // among the capture calls. Both callbacks capture the fixture, so they must not outlive
        // it.
        VoiceControlComponent::SetServices({m_microphone, m_speech, [this] { m_microphone->calls.push_back("tone"); },
                                            [this](const std::string& text) {
                                                commands.push_back(text);
                                                commandThread = std::this_thread::get_id();
                                            },
                                            &m_tasks});
        m_kit = std::make_unique<TwoHandToolchain>(k_voiceTools);
        m_kit->GetCore().SetTorchMode(true);
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        // Order matters: the worker finishes and its completions run while the services are still
        // installed; only then are the callbacks into this fixture dropped, and the kit goes last.
        m_tasks.WaitAll();
        m_tasks.Update();
        VoiceControlComponent::SetServices({});
        VoiceControlComponent::ResetShared();
        m_kit.reset();
    }

    void Run(float seconds)
    {
        // Frames of 50 ms. Adding 0.5 rounds to the nearest count, so 0.3 s gives 6 frames even if
        // the division lands just below 6.
        for (int i = 0; i < int(seconds / 0.05f + 0.5f); ++i)
            m_kit->Chain().Update(0.05f);
    }
    // Calls the component directly instead of going through the tool chain, so the result is the
    // component's own answer on whether it consumed the press. The button state is set first, so
    // the controller already reads as pressed.
    bool Press(Button button)
    {
        m_kit->Controller(true).SetPressed(button, true);
        return VoiceOf(true).OnPress(m_kit->Pointer(true), m_kit->Pointer(false), button);
    }
    bool Release(Button button)
    {
        m_kit->Controller(true).SetPressed(button, false);
        return VoiceOf(true).OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), button);
    }
    VoiceControlComponent& VoiceOf(bool right)
    {
        // Dereferenced unchecked: the hand's active tool must be talkTool, which SetUp puts in
        // slot 0 of both hands.
        return *m_kit->GetActiveTool(right)->GetComponent<VoiceControlComponent>();
    }
    // WaitAll lets the worker finish; Update then runs the completions on the calling thread,
    // which is where the command handler is called.
    void Deliver()
    {
        m_tasks.WaitAll();
        m_tasks.Update();
    }

    static constexpr Button k_mic = Button(VoiceControlComponent::k_microphoneButton);
    std::shared_ptr<RecordingMicrophone> m_microphone = std::make_shared<RecordingMicrophone>();
    std::shared_ptr<ScriptedSpeech> m_speech = std::make_shared<ScriptedSpeech>();
    TaskManager m_tasks;
    std::unique_ptr<TwoHandToolchain> m_kit;
    std::vector<std::string> commands;
    std::thread::id commandThread;
};

TEST_F(VoiceControlTest, MicrophoneButtonRecordsAndTheCleanedTextReachesTheHandler)
{
    EXPECT_TRUE(Press(k_mic));
    EXPECT_TRUE(VoiceControlComponent::IsRecording());
    EXPECT_EQ(m_microphone->calls,
              (std::vector<std::string>{"tone", "clear", "start", "file whisperInput/voiceCommand 5"}));
    EXPECT_FALSE(Press(k_mic)) << "a second press while recording does not restart it";
    EXPECT_EQ(m_microphone->calls.size(), 4u);

    m_microphone->voice = true;
    // A voice heard in a single frame is enough, even though it is gone again by the time of the
    // release.
    Run(0.05f);
    m_microphone->voice = false;
    // Lowered and stripped of punctuation, this becomes "open project brain now"; the spaces stay.
    m_speech->text = "Open: Project, \"Brain\"? <now>|/\\*";
    TestSupport::LogCapture log;
    // The microphone button's release ends the recording but is not consumed, unlike the menu
    // button's release after a long hold.
    EXPECT_FALSE(Release(k_mic));
    EXPECT_FALSE(VoiceControlComponent::IsRecording());
    Deliver();
    EXPECT_EQ(commands, std::vector<std::string>{"open project brain now"});
    EXPECT_EQ(commandThread, std::this_thread::get_id());
    EXPECT_NE(m_speech->thread, std::this_thread::get_id());
    EXPECT_EQ(m_speech->names, std::vector<std::string>{"voiceCommand wait"});
    // The log keeps the raw text, while the handler gets the cleaned one.
    EXPECT_EQ(log.Count("Transcribed: Open: Project, \"Brain\"? <now>|/\\*"), 1u);
}

TEST_F(VoiceControlTest, QuietRecordingsAreNotTranscribed)
{
    TestSupport::LogCapture log;
    Press(k_mic);
    // Four frames without a voice, so the release shows the quiet notice and the speech runner is
    // never called.
    Run(0.2f);
    Release(k_mic);
    Deliver();
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(m_speech->names.empty());
    ASSERT_FALSE(m_kit->Notices().messages.empty());
    EXPECT_EQ(m_kit->Notices().messages.back(), VoiceControlComponent::k_quietMessage);
    EXPECT_EQ(m_kit->Notices().durations.back(), 5000);
    EXPECT_EQ(log.Count("No voice detected. Skipping voice command transcribe step."), 1u);
    EXPECT_EQ(log.Count("line:139"), 1u);
}

TEST_F(VoiceControlTest, MenuHoldRecordsOnlyOnOpenVRHeadsets)
{
    struct Case
    {
        int state;
        float held;
        bool consumedPress;
        bool records;
        bool consumedRelease;
    };
    // At state 3 a 0.3 s hold (6 frames) is too short and 0.5 s (10 frames) records, so the
    // threshold lies between them. The press is consumed either way, the release only if a
    // recording had begun. State 2 ignores the button however long this hold is.
    const Case cases[] = {
        {3, 0.3f, true, false, false},
        {3, 0.5f, true, true, true},
        {2, 0.5f, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.held);
        m_kit->SetDeviceState(c.state);
        EXPECT_EQ(Press(Button::Menu), c.consumedPress);
        Run(c.held);
        EXPECT_EQ(VoiceControlComponent::IsRecording(), c.records);
        EXPECT_EQ(Release(Button::Menu), c.consumedRelease);
        EXPECT_FALSE(VoiceControlComponent::IsRecording());
    }
}

TEST_F(VoiceControlTest, NothingIsRecordedOutsideTorchMode)
{
    m_kit->GetCore().SetTorchMode(false);
    // The press is still consumed, but there is no tone, no capture and no notice.
    EXPECT_TRUE(Press(k_mic));
    EXPECT_FALSE(VoiceControlComponent::IsRecording());
    EXPECT_TRUE(m_microphone->calls.empty());
    EXPECT_TRUE(m_kit->Notices().messages.empty());
    Release(k_mic);

    // The same component records as soon as the mode is back, without rebuilding the tools.
    m_kit->GetCore().SetTorchMode(true);
    EXPECT_TRUE(Press(k_mic));
    EXPECT_TRUE(VoiceControlComponent::IsRecording());
}

TEST(VoiceTranscriptionTest, CleaningLowersAndDropsTheTenCharacters)
{
    // The second case puts one dropped character between each pair of the letters a to k, ten in
    // all. The third shows that only ASCII letters are lowered: Ü and ï pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Next Slide", "next slide"},
        {"a\\b/c:d*e?f\"g<h>i|j,k", "abcdefghijk"},
        {"Ünïcode STAYS", "Ünïcode stays"},
        {"", ""},
    };
    for (const auto& [text, cleaned] : cases)
        EXPECT_EQ(VoiceControlComponent::CleanTranscription(text), cleaned) << text;
}
} // namespace
