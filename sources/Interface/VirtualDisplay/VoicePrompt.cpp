/*
 * Drives one dictation prompt. Show hands the texts and wrapped callbacks to the menu state
 * machine and keeps the prompt root, which the element lookups need until Reset drops it.
 * OnRecordPressed starts the capture; Update then times the silence and queues transcriptions,
 * whose results come back through Deliver, which replaces the box text and lays the prompt out
 * again. m_pending and m_speech are guarded by m_pendingMutex, the other members by no lock.
 */
#include "Interface/VirtualDisplay/VoicePrompt.h"

#include <algorithm>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/FileSystem/QVLocation.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
// Seconds since the last interim transcription started; one for the program, as the prompt is one.
float g_voicePromptInterimTimer = 0.0f;

constexpr const char* k_voicePromptFolder = "whisperInput";

// Text without a marker, even empty text, counts as one line; "a<n>b" gives 2.
int VoicePromptLineCount(const std::string& text)
{
    int lines = 1;
    for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at + 3))
        ++lines;
    return lines;
}

void VoicePromptSetPoints(QV::GUIElement* element, QV::ConstraintKind kind, float value)
{
    if (element)
        element->SetConstraint(kind, QV::ConstraintUnit::pt, value);
}

std::string VoicePromptWrap(const std::string& text, int width)
{
    TextEngine* engine = QV::GUIServices::GetTextEngine();
    if (!engine)
        return text;
    return engine->GetWordWrappedString(text, width, engine->GetStyleIndex("Large"));
}
}  // namespace

VoicePrompt::VoicePrompt(InterfaceServices* core) : m_core(core), m_self(std::make_shared<VoicePrompt*>(this))
{
    m_option1 = Wrap(nullptr);
    m_option2 = Wrap(nullptr);
}

VoicePrompt::~VoicePrompt() { *m_self = nullptr; }

void VoicePrompt::SetSpeechToText(std::shared_ptr<ISpeechToText> speech)
{
    std::lock_guard lock(m_pendingMutex);
    m_speech = std::move(speech);
}

std::function<void()> VoicePrompt::Wrap(const std::function<void()>& callback)
{
    return [callback, this]
    {
        // The callback has to run before Reset, because GetText reads the box through the root
        // that Reset clears. An empty callback, as the constructor passes, leaves only the reset.
        if (callback)
            callback();
        Reset();
    };
}

std::string VoicePrompt::NameFilter(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (std::string_view("\\/:*\"<>|.").find(c) == std::string_view::npos)
            out += c;
    return out;
}

void VoicePrompt::SetPromptText(const std::string& text)
{
    if (TextEngine* engine = QV::GUIServices::GetTextEngine())
        engine->SetDPI(72, 72);
    m_promptText = VoicePromptWrap(text, 733);
}

QV::GUIElement* VoicePrompt::Element(const char* name) const
{
    return m_promptRoot ? m_promptRoot->GetElement(name) : nullptr;
}

void VoicePrompt::ShowRemoveButton(bool shown)
{
    if (QV::GUIElement* button = Element("RemoveTextButton"))
    {
        button->SetVisible(shown);
        button->SetActive(shown);
    }
}

void VoicePrompt::Show(bool)
{
    if (m_shown || (m_audio && m_audio->IsVoiceCommandRecording()))
        return;
    m_shown = true;
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    if (!menus || !menus->ShowVoicePrompt(m_promptText, m_option1Text, m_option2Text, m_option1, m_option2))
    {
        // Refused (another prompt is showing): the root there is not ours, so nothing of it is touched.
        m_shown = false;
        return;
    }
    m_promptRoot = menus->GetPromptRoot();
    Layout();
}

void VoicePrompt::Layout()
{
    if (!m_promptRoot)
        return;
    std::string boxText;
    if (auto* label = dynamic_cast<QV::GUILabel*>(Element("RenameText")))
        boxText = label->GetText();
    // The box takes 45 points a line plus 42, so one line gives 87, the idle size of the record
    // button, and three lines give 177.
    const int f = VoicePromptLineCount(boxText);
    VoicePromptSetPoints(Element("TextBox"), QV::ConstraintKind::height, float(45 * f + 42));
    const int l = VoicePromptLineCount(m_promptText);
    VoicePromptSetPoints(Element("promptLabel"), QV::ConstraintKind::top, float(20 * l + 25));
    // Kept in a member because Update moves the button around this row while it pulses; one prompt
    // line gives 80, two give 125.
    m_rowTop = 45 * l + 35;
    VoicePromptSetPoints(Element("TextBox"), QV::ConstraintKind::top, float(m_rowTop));
    VoicePromptSetPoints(Element("recordButton"), QV::ConstraintKind::top, float(m_rowTop));
    // One line each gives 0.175 * 0.8 = 0.14; every further line, in the prompt or the box, adds
    // 0.0175.
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->SetPromptHeight(0.175f * (0.8f + 0.1f * float(l + f - 2)), false);
}

void VoicePrompt::OnRecordPressed()
{
    m_recording = !m_recording;
    m_silenceTime = 0.0f;
    // Within this class the button becomes active again only in OnRemoveTextPressed, so it stays
    // off after the recording ends, until the text is cleared.
    if (QV::GUIElement* record = Element("recordButton"))
        record->SetActive(false);
    ShowRemoveButton(false);
    const boost::filesystem::path recording =
        QV::FileSystem::GetAbsolutePath(boost::filesystem::path(k_voicePromptFolder) / k_recordingName,
                                        QV::Location::ProgramData);
    const boost::filesystem::path folder = recording.parent_path();
    if (!folder.empty() && !QV::FileSystem::IsDirectory(folder, QV::Location::WorkingDir))
        QV::FileSystem::MkDir(folder);
    if (m_audio)
    {
        m_audio->ClearSamples();
        m_audio->SetFileName((boost::filesystem::path(k_voicePromptFolder) / k_recordingName).string(),
                             QV::Location::ProgramData);
        m_audio->StartCapture();
    }
}

void VoicePrompt::Update(float dt)
{
    if (!m_recording || !m_promptRoot)
        return;
    const float level = std::max(m_audio ? m_audio->GetMicrophoneLevel() : 0.0f, 1.0f);
    if (m_audio && m_audio->GetIsVoiceDetected())
        m_silenceTime = 0.0f;
    else
        m_silenceTime += dt;
    // The pulse reaches its limit of 0.1 at a level of 200. A level of 100 gives 0.05: the button
    // grows from 87 to 95.7 points and moves 4.35 left and up, half the growth, so its centre
    // stays put.
    const float pulse = std::clamp(level * 0.0005f, 0.0f, 0.1f);
    QV::GUIElement* record = Element("recordButton");
    if (record)
    {
        record->SetColor(QV::GUILoader::GetInstance()->GetColorVariable("AccentDarker"));
        VoicePromptSetPoints(record, QV::ConstraintKind::height, 87.0f + 174.0f * pulse);
        VoicePromptSetPoints(record, QV::ConstraintKind::width, 87.0f + 174.0f * pulse);
        VoicePromptSetPoints(record, QV::ConstraintKind::left, 66.0f - 87.0f * pulse);
        VoicePromptSetPoints(record, QV::ConstraintKind::top, float(m_rowTop) - 87.0f * pulse);
    }
    if (m_silenceTime > m_silenceTimeout)
    {
        m_silenceTime = 0.0f;
        if (record)
        {
            record->SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Accent"));
            VoicePromptSetPoints(record, QV::ConstraintKind::height, 87.0f);
            VoicePromptSetPoints(record, QV::ConstraintKind::width, 87.0f);
            VoicePromptSetPoints(record, QV::ConstraintKind::left, 66.0f);
            VoicePromptSetPoints(record, QV::ConstraintKind::top, float(m_rowTop));
        }
        m_recording = false;
        if (m_audio)
            m_audio->StopCapture();
        g_voicePromptInterimTimer = 0.0f;
        // With transcriptions still pending the button waits, and Deliver shows it when the next
        // one arrives.
        if (GetPendingCount() == 0)
            ShowRemoveButton(true);
    }
    else if (g_voicePromptInterimTimer > m_interimInterval && g_voicePromptInterimTimer > m_silenceTime)
    {
        // Both timers grow by dt, so the interim timer exceeds the silence time only when speech
        // was heard since the last start. With 0.4 s on the timer and 1.0 s of silence nothing new
        // was said, and no transcription is queued.
        g_voicePromptInterimTimer = 0.0f;
        StartTranscription();
    }
    else
        g_voicePromptInterimTimer += dt;
}

void VoicePrompt::StartTranscription()
{
    // The task holds a weak pointer to the prompt and its own share of the runner, so it keeps the
    // runner alive but not the prompt; a runner set meanwhile serves the next transcription.
    std::weak_ptr<VoicePrompt*> self = m_self;
    std::shared_ptr<ISpeechToText> speech;
    {
        std::lock_guard lock(m_pendingMutex);
        speech = m_speech;
    }
    {
        // Counted when queued, so that a recording that ends before a worker picks the task up still waits for it.
        std::lock_guard lock(m_pendingMutex);
        ++m_pending;
    }
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [self, speech](std::function<void()>& completion)
        {
            std::string text;
            try
            {
                if (speech)
                    text = speech->Transcribe(k_recordingName, false);
            }
            catch (...)
            {
                // A failed transcription counts as an empty one, so its completion still reaches
                // Deliver and lowers m_pending.
                text.clear();
            }
            completion = [self, text]
            {
                std::shared_ptr<VoicePrompt*> prompt = self.lock();
                if (prompt && *prompt)
                    (*prompt)->Deliver(text);
            };
        }));
}

void VoicePrompt::Deliver(const std::string& text)
{
    {
        std::lock_guard lock(m_pendingMutex);
        // Reset may have zeroed the count while tasks were queued; the floor keeps their late
        // completions from making it negative.
        m_pending = std::max(m_pending - 1, 0);
    }
    if (!m_promptRoot)
        return;
    // An empty result, as from a busy or failed runner, leaves the box as it was; other text
    // replaces the box content, since it covers the whole recording so far.
    if (!text.empty())
    {
        // For text that is all blanks the search gives npos, which the min turns into the length,
        // so substr returns "" instead of throwing; "  hi" gives "hi".
        std::string shown = text.substr(std::min(text.find_first_not_of(' '), text.size()));
        if (m_filter)
            shown = m_filter(shown);
        SetDisplayedText(shown);
    }
    if (!m_recording)
        ShowRemoveButton(true);
}

int VoicePrompt::GetPendingCount() const
{
    std::lock_guard lock(m_pendingMutex);
    return m_pending;
}

void VoicePrompt::SetDisplayedText(const std::string& text)
{
    std::string wrapped = VoicePromptWrap(text, 850);
    if (!wrapped.empty() && wrapped.back() == ' ')
        wrapped.pop_back();
    if (auto* label = dynamic_cast<QV::GUILabel*>(Element("RenameText")))
    {
        label->SetLocaleText(true);
        label->SetText(wrapped);
    }
    Layout();
}

void VoicePrompt::OnRemoveTextPressed()
{
    VoicePromptSetPoints(Element("TextBox"), QV::ConstraintKind::height, 87.0f);
    SetDisplayedText(k_placeholder);
    if (QV::GUIElement* record = Element("recordButton"))
        record->SetActive(true);
    ShowRemoveButton(false);
}

std::string VoicePrompt::GetText() const
{
    auto* label = dynamic_cast<QV::GUILabel*>(Element("RenameText"));
    // The comparison is exact: the placeholder has to come through the wrapping in
    // SetDisplayedText unchanged, or it would be returned as dictated text.
    if (!label || label->GetText() == k_placeholder)
        return std::string();
    std::string text = label->GetText();
    for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at + 1))
        text.replace(at, 3, " ");
    return text;
}

// Repeats the folder and k_recordingName in a literal, so a change to either has to be made here
// as well.
std::wstring VoicePrompt::GetRecordingPath() { return L"whisperInput/voicePrompt.wav"; }

// The texts, callbacks, filter and timeout of the last use are dropped, so a caller sets them
// again before the next Show; the audio and the speech runner stay.
void VoicePrompt::Reset()
{
    m_promptRoot = nullptr;
    m_shown = false;
    m_option1 = Wrap(nullptr);
    m_option2 = Wrap(nullptr);
    m_filter = nullptr;
    m_promptText.clear();
    m_option1Text.clear();
    m_option2Text.clear();
    m_recording = false;
    {
        std::lock_guard lock(m_pendingMutex);
        m_pending = 0;
    }
    m_silenceTime = 0.0f;
    m_silenceTimeout = 3.0f;
    m_interimInterval = 0.3f;
}
