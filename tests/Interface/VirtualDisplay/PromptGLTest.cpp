// The confirmation and the dictation prompt over the menu system's prompt view: which button carries which
// answer, the one-shot guard, the reset after an answer, and dictation with a recorded microphone and a
// scripted speech-to-text runner. GL only because the prompt view's frame buffer is re-created on layout.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// The microphone: its level and voice detector are set by the test; the recording's calls are logged.
struct RecordedMicrophone : IDictationAudio
{
    float level = 0.0f;
    bool voice = false;
    bool commandRecording = false;
    std::vector<std::string> calls;

    float GetMicrophoneLevel() override { return level; }
    bool GetIsVoiceDetected() override { return voice; }
    bool IsVoiceCommandRecording() override { return commandRecording; }
    void ClearSamples() override { calls.push_back("ClearSamples"); }
    void SetFileName(const std::string& name, int root) override
    {
        calls.push_back("SetFileName " + name + " " + std::to_string(root));
    }
    void StartCapture() override { calls.push_back("StartCapture"); }
    void StopCapture() override { calls.push_back("StopCapture"); }
};

// Answers every transcription with the current script line ("" when busy).
struct ScriptedSpeech : ISpeechToText
{
    std::mutex mutex;
    std::string answer;
    int calls = 0;
    std::string Transcribe(const std::string& name, bool wait) override
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(name, "voicePrompt");
        EXPECT_FALSE(wait);
        ++calls;
        return answer;
    }
    void Set(const std::string& text)
    {
        std::lock_guard lock(mutex);
        answer = text;
    }
    int Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class PromptGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        if (IsSkipped())
            return;
        QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
        m_text = TestSupport::MakeTextEngine();
        QV::GUIServices::SetTextEngine(m_text.get());
        CoreTestAccess::InstallVoxelServices(*m_core.Get());
        m_display = new VirtualDisplay();
        CoreTestAccess::InstallVirtualDisplay(*m_core.Get(), m_display);
        Menus().ClearCalls();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            Settle();
            CoreTestAccess::InstallVirtualDisplay(*m_core.Get(), nullptr);
            delete m_display;
            QV::GUIServices::SetTextEngine(nullptr);
            QV::GUILoader::GetInstance()->SetResourcePath("");
        }
        TestSupport::GLTest::TearDown();
    }

    TestSupport::RecordingMenuStateMachine& Menus() { return *TestSupport::Recorded(m_core.Get()->GetMenuStateMachine()); }
    // Runs what the worker pool has finished: transcriptions and answer callbacks.
    static void Settle()
    {
        TaskManager::GetInstance()->WaitAll();
        TaskManager::GetInstance()->Update();
    }
    QV::GUIElement* Element(const char* name)
    {
        QV::GUIElement* root = Menus().GetPromptRoot();
        return root ? root->GetElement(name) : nullptr;
    }
    std::string LabelText(const char* name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(Element(name));
        return label ? label->GetText() : "<missing>";
    }
    // The points value of an element's constraint of that kind; -1 when it has none.
    float Points(const char* name, QV::ConstraintKind kind)
    {
        QV::GUIElement* element = Element(name);
        if (!element)
            return -1.0f;
        for (const QV::GUIConstraint& constraint : element->GetConstraints())
            if (constraint.kind == kind && constraint.unit == QV::ConstraintUnit::pt)
                return constraint.value;
        return -1.0f;
    }
    bool Shown(const char* name)
    {
        QV::GUIElement* element = Element(name);
        return element && element->IsVisible();
    }

    SceneTest::SceneCore m_core;
    VirtualDisplay* m_display = nullptr;
    std::unique_ptr<TextEngine> m_text;
};

TEST_F(PromptGLTest, ConfirmationPutsOptionTwoOnTheFirstButtonAndResetsAfterTheAnswer)
{
    ConfirmationPrompt prompt(m_core.Get());
    std::vector<std::string> answers;
    prompt.SetText("Are you sure you want to delete all Auto Track bounding boxes?", "Delete boxes");
    prompt.SetOption1Text("Delete");
    prompt.SetOption1Callback([&] { answers.push_back("delete"); });
    prompt.SetOption2Text("Cancel");
    prompt.SetOption2Callback([&] { answers.push_back("cancel"); });
    prompt.SetOption3Text("Never offered");
    prompt.Show();

    EXPECT_TRUE(prompt.IsShown());
    EXPECT_TRUE(m_display->IsViewVisible(7));
    EXPECT_EQ(LabelText("promptLabel"), "Are you sure you want to delete all Auto Track bounding boxes?");
    EXPECT_EQ(LabelText("promptTitle"), "Delete boxes");
    EXPECT_EQ(LabelText("option1Label"), "Cancel");
    EXPECT_EQ(LabelText("option2Label"), "Delete");
    EXPECT_TRUE(Shown("Option1Button"));
    EXPECT_TRUE(Shown("Option2Button"));
    EXPECT_FALSE(Shown("Option3Button"));  // a text without a callback is not offered
    EXPECT_FALSE(Shown("Icon"));

    // A second Show changes nothing, even with new texts.
    prompt.SetText("Another question", "Other");
    prompt.Show();
    EXPECT_EQ(std::count(Menus().GetCalls().begin(), Menus().GetCalls().end(), "ShowPrompt"), 1);
    EXPECT_EQ(LabelText("promptLabel"), "Are you sure you want to delete all Auto Track bounding boxes?");

    // The second button answers option 1: the view closes at once, the callback runs at the next pool update,
    // exactly once, and the prompt is then empty apart from its title.
    ASSERT_TRUE(Menus().OnPromptAction("promptOption2"));
    EXPECT_FALSE(m_display->IsViewVisible(7));
    EXPECT_TRUE(answers.empty());
    Settle();
    EXPECT_EQ(answers, std::vector<std::string>{"delete"});
    EXPECT_FALSE(prompt.IsShown());
    EXPECT_EQ(prompt.GetMessage(), "");
    EXPECT_EQ(prompt.GetTitle(), "Other");
    Settle();
    EXPECT_EQ(answers.size(), 1u);

    // Shown again without new texts: an empty message under the kept title, and no answer buttons.
    prompt.Show();
    EXPECT_EQ(LabelText("promptLabel"), "");
    EXPECT_EQ(LabelText("promptTitle"), "Other");
    EXPECT_FALSE(Shown("Option1Button"));
    EXPECT_FALSE(Shown("Option2Button"));
}

TEST_F(PromptGLTest, ConfirmationDismissedOrRefusedCanBeShownAgain)
{
    ConfirmationPrompt prompt(m_core.Get());
    int cancelled = 0;
    prompt.SetText("Save the picture?", "Capture");
    prompt.SetOption2Text("Cancel");
    prompt.SetOption2Callback([&] { ++cancelled; });
    prompt.SetImage(QV::Texture::Create());

    // Another prompt holds the view: the menu system refuses, and the question waits for a later Show.
    m_display->SetViewVisible(7, true);
    prompt.Show();
    EXPECT_FALSE(prompt.IsShown());
    EXPECT_EQ(Menus().GetPromptRoot(), nullptr);
    m_display->SetViewVisible(7, false);
    prompt.Show();
    EXPECT_TRUE(prompt.IsShown());
    EXPECT_TRUE(Shown("Icon"));

    // Dismissed without an answer: the same question comes back.
    prompt.SetVisible(false);
    EXPECT_FALSE(m_display->IsViewVisible(7));
    EXPECT_FALSE(prompt.IsShown());
    prompt.Show();
    EXPECT_EQ(LabelText("promptLabel"), "Save the picture?");
    EXPECT_EQ(LabelText("option1Label"), "Cancel");
    EXPECT_TRUE(Shown("Option1Button"));
    EXPECT_TRUE(Shown("Icon"));
    Menus().OnPromptAction("promptOption1");
    Settle();
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(prompt.IsShown());
}

TEST_F(PromptGLTest, DictationLayoutFollowsTheLineCounts)
{
    VoicePrompt prompt(m_core.Get());
    struct Case
    {
        const char* promptText;
        const char* boxText;  // null: the placeholder
        float labelTop, rowTop, boxHeight, promptHeight;
    };
    const Case cases[] = {
        {"Name the label", nullptr, 45, 80, 87, 0.14f},
        {"Name the label<n>for these cells", nullptr, 65, 125, 87, 0.1575f},
        {"Name the label<n>for these cells", "first line<n>second line", 65, 125, 132, 0.175f},
        {"One<n>two<n>three", "a<n>b<n>c", 85, 170, 177, 0.21f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.promptText);
        prompt.SetPromptText(c.promptText);
        prompt.SetOption1Text("Cancel");
        prompt.SetOption2Text("Save");
        prompt.Show();
        ASSERT_TRUE(prompt.IsShown());
        // The menus place a newly shown prompt in front of the user; the dictation layout places nothing.
        Settle();
        EXPECT_EQ(LabelText("promptLabel"), c.promptText);
        EXPECT_EQ(LabelText("option2Label"), "Save");
        EXPECT_FALSE(Shown("RemoveTextButton"));
        if (c.boxText)
            prompt.SetDisplayedText(c.boxText);
        EXPECT_FLOAT_EQ(Points("promptLabel", QV::ConstraintKind::top), c.labelTop);
        EXPECT_FLOAT_EQ(Points("TextBox", QV::ConstraintKind::top), c.rowTop);
        EXPECT_FLOAT_EQ(Points("recordButton", QV::ConstraintKind::top), c.rowTop);
        EXPECT_FLOAT_EQ(Points("TextBox", QV::ConstraintKind::height), c.boxHeight);
        EXPECT_NEAR(m_display->GetPromptHeight(), c.promptHeight, 1e-6f);
        EXPECT_FALSE(m_display->IsPromptPlacementPending());
        // Either answer without a caller's callback only resets the prompt.
        Menus().OnPromptAction("promptOption2");
        Settle();
        EXPECT_FALSE(prompt.IsShown());
        EXPECT_EQ(prompt.GetPromptText(), "");
    }

    // A long prompt text is wrapped to the prompt's width.
    prompt.SetPromptText(std::string(60, 'w') + " " + std::string(60, 'w'));
    EXPECT_NE(prompt.GetPromptText().find("<n>"), std::string::npos);
}

TEST_F(PromptGLTest, DictationTranscribesWhileTalkingAndStopsAfterTheSilence)
{
    auto microphone = std::make_shared<RecordedMicrophone>();
    auto speech = std::make_shared<ScriptedSpeech>();
    VoicePrompt prompt(m_core.Get());
    prompt.SetAudio(microphone);
    prompt.SetSpeechToText(speech);
    prompt.SetSilenceTimeout(2.0f);
    prompt.SetTextFilter(&VoicePrompt::NameFilter);
    std::string saved;
    prompt.SetOption2Callback([&] { saved = prompt.GetText(); });
    prompt.Show();
    EXPECT_EQ(prompt.GetText(), "");  // the box shows the placeholder

    prompt.OnRecordPressed();
    EXPECT_TRUE(prompt.IsRecording());
    EXPECT_EQ(microphone->calls,
              (std::vector<std::string>{"ClearSamples", "SetFileName whisperInput/voicePrompt 5", "StartCapture"}));
    EXPECT_FALSE(Element("recordButton")->IsActive());

    // Three seconds of talking at 90 frames a second: a transcription about every 0.3 s, each delivered on
    // the frame thread; the runner's leading blanks go, and the filter takes out what a name cannot hold.
    speech->Set("  cells/of the.left lobe");
    const float dt = 1.0f / 90.0f;
    microphone->voice = true;
    microphone->level = 100.0f;
    for (int frame = 0; frame < 270; ++frame)
    {
        prompt.Update(dt);
        Settle();
    }
    EXPECT_GE(speech->Calls(), 8);
    EXPECT_LE(speech->Calls(), 10);
    EXPECT_EQ(prompt.GetText(), "cellsof theleft lobe");
    // The microphone button pulses with the level: 87 + 174 * 0.05 points.
    EXPECT_NEAR(Points("recordButton", QV::ConstraintKind::width), 87.0f + 174.0f * 0.05f, 1e-3f);

    // A busy runner answers "": the box keeps its text.
    speech->Set("");
    const int before = speech->Calls();
    for (int frame = 0; frame < 60; ++frame)
    {
        prompt.Update(dt);
        Settle();
    }
    EXPECT_GT(speech->Calls(), before);
    EXPECT_EQ(prompt.GetText(), "cellsof theleft lobe");
    EXPECT_FALSE(Shown("RemoveTextButton"));

    // Silence: still recording 1.9 s later, stopped after 2 s; then the clear button shows. Nobody spoke since,
    // so at most the interim transcription already due starts during the silence.
    microphone->voice = false;
    const int spoken = speech->Calls();
    float silent = 0.0f;
    while (silent < 1.9f)
    {
        prompt.Update(dt);
        Settle();
        silent += dt;
    }
    EXPECT_TRUE(prompt.IsRecording());
    for (int frame = 0; frame < 15; ++frame)
    {
        prompt.Update(dt);
        Settle();
    }
    EXPECT_FALSE(prompt.IsRecording());
    EXPECT_LE(speech->Calls() - spoken, 1);
    EXPECT_EQ(std::count(microphone->calls.begin(), microphone->calls.end(), "StopCapture"), 1);
    EXPECT_EQ(prompt.GetPendingCount(), 0);
    EXPECT_TRUE(Shown("RemoveTextButton"));
    EXPECT_FLOAT_EQ(Points("recordButton", QV::ConstraintKind::width), 87.0f);

    // Clearing restores the placeholder, a one-line box and the microphone.
    prompt.OnRemoveTextPressed();
    EXPECT_EQ(prompt.GetText(), "");
    EXPECT_EQ(LabelText("RenameText"), VoicePrompt::k_placeholder);
    EXPECT_FLOAT_EQ(Points("TextBox", QV::ConstraintKind::height), 87.0f);
    EXPECT_TRUE(Element("recordButton")->IsActive());
    EXPECT_FALSE(Shown("RemoveTextButton"));

    // Two dictated lines come back joined by one blank; the caller reads them before the reset.
    prompt.SetDisplayedText("first<n>second");
    Menus().OnPromptAction("promptOption2");
    Settle();
    EXPECT_EQ(saved, "first second");
    EXPECT_FALSE(prompt.IsShown());
    EXPECT_EQ(prompt.GetText(), "");
}

TEST_F(PromptGLTest, DictationIsNotShownWhileAVoiceCommandRecordsAndDropsLateTranscriptions)
{
    auto microphone = std::make_shared<RecordedMicrophone>();
    auto speech = std::make_shared<ScriptedSpeech>();
    VoicePrompt prompt(m_core.Get());
    prompt.SetAudio(microphone);
    prompt.SetSpeechToText(speech);
    microphone->commandRecording = true;
    prompt.Show();
    EXPECT_FALSE(prompt.IsShown());
    EXPECT_TRUE(Menus().GetCalls().empty());
    microphone->commandRecording = false;

    // A transcription still running when the prompt is reset is dropped on delivery.
    prompt.Show();
    prompt.OnRecordPressed();
    speech->Set("late words");
    microphone->voice = true;
    for (int frame = 0; frame < 40 && speech->Calls() == 0; ++frame)
        prompt.Update(1.0f / 30.0f);
    prompt.Reset();
    Settle();
    EXPECT_EQ(LabelText("RenameText"), VoicePrompt::k_placeholder);
    EXPECT_EQ(prompt.GetPendingCount(), 0);
    EXPECT_EQ(prompt.GetText(), "");
}
}  // namespace
