/*
 * Turns button presses into a microphone recording and the recording into a text command. OnPress,
 * or Update after a long enough Menu hold, calls StartRecording; OnUnpress calls StopRecording,
 * which queues the transcription on a task manager, and its completion calls
 * DispatchTranscription. Whether a recording runs and whether speech was heard are process-wide
 * flags shared by all instances, while the Menu hold is tracked per instance. SetServices has to
 * run first for audio, speech or the handler to be reached.
 */
#include "Toolchain/Components/VoiceControlComponent.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Toolchain/ToolServices.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/TaskManager/TaskManager.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace
{
// One recording for the whole process (frame thread only).
bool g_voiceRecording = false;
// Latched by Update once the audio service detects a voice during the recording; StopRecording
// reads it to choose between transcribing and the quiet message.
bool g_voiceHeard = false;

VoiceControlComponent::Services& VoiceServicesStore()
{
    // A function-local static is built on first use, so SetServices works even if it is called
    // during static initialisation.
    static VoiceControlComponent::Services s_services;
    return s_services;
}
} // namespace

void VoiceControlComponent::SetServices(Services services) { VoiceServicesStore() = std::move(services); }
const VoiceControlComponent::Services& VoiceControlComponent::GetServices() { return VoiceServicesStore(); }
bool VoiceControlComponent::IsRecording() { return g_voiceRecording; }
void VoiceControlComponent::ResetShared()
{
    g_voiceRecording = false;
    g_voiceHeard = false;
}

ToolServices* VoiceControlComponent::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

bool VoiceControlComponent::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (button == k_microphoneButton)
    {
        // One recording is shared by all instances, so a second press while it runs is not
        // consumed and cannot restart it.
        if (g_voiceRecording)
            return false;
        StartRecording();
        return true;
    }
    if (button == QV::VR::IController::Menu && DeviceChoice::StateOf(GetCore()) == k_openVRState)
    {
        // Menu only arms the timer here; Update starts the recording once the hold passes the
        // threshold, so a short tap records nothing.
        m_holdTime = 0.0f;
        m_menuHeld = true;
        return true;
    }
    return false;
}

bool VoiceControlComponent::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    if (button == k_microphoneButton)
    {
        if (g_voiceRecording)
            StopRecording();
        // The release is reported as not consumed, even when it ended a recording.
        return false;
    }
    if (button == QV::VR::IController::Menu && DeviceChoice::StateOf(GetCore()) == k_openVRState)
    {
        m_holdTime = 0.0f;
        m_menuHeld = false;
        // A release before the threshold finds no recording and falls through to the unconsumed
        // result.
        if (g_voiceRecording)
        {
            StopRecording();
            return true;
        }
    }
    return false;
}

void VoiceControlComponent::Update(float dt)
{
    const Services& services = GetServices();
    if (g_voiceRecording && services.audio)
        g_voiceHeard = g_voiceHeard || services.audio->GetIsVoiceDetected();
    if (m_menuHeld)
    {
        m_holdTime += dt;
        // The hold time keeps growing after the threshold, so the recording flag is what stops a
        // new start on every following frame. At 90 frames per second the 0.35 s are passed after
        // about 32 frames.
        if (m_holdTime > k_menuHoldSeconds && !g_voiceRecording)
            StartRecording();
    }
}

void VoiceControlComponent::ShowWrapped(const std::string& text, int durationMs) const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    // Empty text skips the wrapping and goes out as an empty message. Without a text engine or the
    // "Heading1" style the text is shown unwrapped.
    std::string shown = text;
    if (!text.empty())
        if (TextEngine* engine = TextEngine::GetInstance())
            if (const int style = engine->GetStyleIndex("Heading1"); style >= 0)
            {
                const ScopedTextDPI points(*engine, glm::ivec2(72)); // as the voice answers are wrapped
                shown = engine->GetWordWrappedString(text, 1200, style);
            }
    notices->ShowMessage(shown, durationMs, false);
}

void VoiceControlComponent::StartRecording()
{
    const ToolServices* core = GetCore();
    if (!core || !core->GetTorchMode())
        return;
    // An open voice prompt blocks the recording: the user gets a message and both shared flags
    // stay as they were.
    if (const VoicePrompt* prompt = core->GetVoicePrompt(); prompt && prompt->IsShown())
    {
        ShowWrapped(k_promptShownMessage, 4000);
        return;
    }
    g_voiceRecording = true;
    g_voiceHeard = false;
    const Services& services = GetServices();
    if (services.commandTone)
        services.commandTone();
    if (services.audio)
    {
        // Samples of an earlier recording are dropped before capture starts, so they cannot end up
        // in this one.
        services.audio->ClearSamples();
        services.audio->StartCapture();
        services.audio->SetFileName(k_recordingName, k_recordingRoot);
    }
}

void VoiceControlComponent::StopRecording()
{
    const ToolServices* core = GetCore();
    if (!core || !core->GetTorchMode())
        return;
    g_voiceRecording = false;
    const Services& services = GetServices();
    if (services.audio)
        services.audio->StopCapture();
    if (g_voiceHeard)
    {
        // An empty message with zero duration replaces whatever notice ShowWrapped put up before.
        ShowWrapped(std::string(), 0);
        // The task captures its own shared pointer, so the speech runner outlives a later
        // SetServices call that replaces it.
        std::shared_ptr<ISpeechToText> speech = services.speech;
        TaskManager* tasks = services.tasks ? services.tasks : TaskManager::GetInstance();
        if (speech && tasks)
            tasks->AddTask(new TaskManager::Task([speech](std::function<void()>& completion) {
                // The runner waits for a transcription already running before it starts this one.
                std::string text = speech->Transcribe("voiceCommand", true);
                // The worker only fills in the completion; the handler call inside it runs when
                // the task manager delivers the result, off the worker thread.
                completion = [text = std::move(text)] { DispatchTranscription(text); };
            }));
    }
    else
    {
        ShowWrapped(k_quietMessage, 5000);
        Print(1, "No voice detected. Skipping voice command transcribe step.");
        PrintFunc("File:%s\nline:%d\n", "sources/Toolchain/Components/VoiceControlComponent", 139);
    }
    // Cleared on both paths, so the next recording has to detect speech for itself.
    g_voiceHeard = false;
}

std::string VoiceControlComponent::CleanTranscription(const std::string& text)
{
    std::string cleaned;
    cleaned.reserve(text.size());
    for (const char c : text)
    {
        // strchr also matches the terminating zero of the search string, so the second test keeps
        // a zero character from counting as a forbidden one. "Open: File, Two" becomes "open file
        // two"; spaces and full stops stay.
        if (std::strchr("\\/:*?\"<>|,", c) != nullptr && c != '\0')
            continue;
        // The C locale: only A to Z change.
        cleaned.push_back((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
    }
    return cleaned;
}

void VoiceControlComponent::DispatchTranscription(const std::string& text)
{
    const Services& services = GetServices();
    if (services.processCommand)
        services.processCommand(CleanTranscription(text));
    // Logs the text as it was transcribed, not the cleaned form the handler received.
    Print(0, "Transcribed: %s", text.c_str());
}
