#pragma once

// The text-entry prompt for the room, filled by dictation: a prompt text, a text box, a microphone button, a
// button that clears the text and two answers. While the user speaks, the microphone is recorded and
// transcribed again and again on the worker pool, so the box fills while the user talks; a stretch of silence
// ends the recording. The caller reads the result with GetText in its answer callback. The menu system shows
// it in the virtual display's prompt view from "VoicePrompt.xml".
//
// The microphone, the recording and the speech-to-text runner are reached through the two interfaces below,
// given by their owners (no recording and empty transcriptions without them).

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "TsApi.h"

class InterfaceServices;

namespace QV
{
class GUIElement;
}

// The microphone and the wave recording the dictation uses.
class TS_API IDictationAudio
{
public:
    virtual ~IDictationAudio() = default;
    // Mean absolute 16-bit sample value of the last captured buffer.
    virtual float GetMicrophoneLevel() = 0;
    virtual bool GetIsVoiceDetected() = 0;
    // A voice command is being recorded: the two share the microphone and the recording.
    virtual bool IsVoiceCommandRecording() = 0;
    virtual void ClearSamples() = 0;
    // The recording's file: `name` plus ".wav" under the location root `root`.
    virtual void SetFileName(const std::string& name, int root) = 0;
    virtual void StartCapture() = 0;
    virtual void StopCapture() = 0;
};

// Transcribes the samples recorded so far under `name`; without waiting, a busy runner returns "" at once.
// Called on a worker thread.
class TS_API ISpeechToText
{
public:
    virtual ~ISpeechToText() = default;
    virtual std::string Transcribe(const std::string& name, bool wait) = 0;
};

class TS_API VoicePrompt final
{
public:
    static constexpr const char* k_placeholder = "Press mic to start";
    static constexpr const char* k_recordingName = "voicePrompt";

    explicit VoicePrompt(InterfaceServices* core);
    ~VoicePrompt();
    VoicePrompt(const VoicePrompt&) = delete;
    VoicePrompt& operator=(const VoicePrompt&) = delete;

    void SetAudio(std::shared_ptr<IDictationAudio> audio) { m_audio = std::move(audio); }
    void SetSpeechToText(std::shared_ptr<ISpeechToText> speech);

    // Word-wrapped to 733 pixels in the style "Large" at 72 dots per inch.
    void SetPromptText(const std::string& text);
    void SetOption1Text(const std::string& text) { m_option1Text = text; }
    void SetOption2Text(const std::string& text) { m_option2Text = text; }
    // Each stores a wrapper that calls `callback` and then resets the prompt.
    void SetOption1Callback(const std::function<void()>& callback) { m_option1 = Wrap(callback); }
    void SetOption2Callback(const std::function<void()>& callback) { m_option2 = Wrap(callback); }
    void SetSilenceTimeout(float seconds) { m_silenceTimeout = seconds; }
    // Applied to every non-empty transcription before it is shown.
    void SetTextFilter(const std::function<std::string(const std::string&)>& filter) { m_filter = filter; }
    // Removes what cannot stand in a name: \ / : * " < > | and full stops.
    static std::string NameFilter(const std::string& text);

    void Show(bool unused = false);
    // The dictated text, "<n>" markers as blanks; "" while the box shows the placeholder or nothing is shown.
    std::string GetText() const;
    void SetDisplayedText(const std::string& text);
    // "whisperInput/voicePrompt.wav", the recording under the program-data root.
    static std::wstring GetRecordingPath();
    void Reset();
    void Update(float dt);
    // The GUI actions "promptRecord" and "prompt_remove_voice_text".
    void OnRecordPressed();
    void OnRemoveTextPressed();
    void Layout();

    bool IsShown() const { return m_shown; }
    bool IsRecording() const { return m_recording; }
    int GetPendingCount() const;
    const std::string& GetPromptText() const { return m_promptText; }

private:
    std::function<void()> Wrap(const std::function<void()>& callback);
    QV::GUIElement* Element(const char* name) const;
    void ShowRemoveButton(bool shown);
    void StartTranscription();
    void Deliver(const std::string& text);

    InterfaceServices* m_core = nullptr;
    bool m_shown = false;
    std::function<void()> m_option2;
    std::function<void()> m_option1;
    std::string m_promptText;
    std::string m_option2Text;
    std::string m_option1Text;
    mutable std::mutex m_pendingMutex;
    int m_pending = 0;
    bool m_recording = false;
    float m_silenceTime = 0.0f;
    float m_silenceTimeout = 3.0f;
    float m_interimInterval = 0.3f;
    std::function<std::string(const std::string&)> m_filter;
    QV::GUIElement* m_promptRoot = nullptr;
    int m_rowTop = 80;

    std::shared_ptr<IDictationAudio> m_audio;
    std::shared_ptr<ISpeechToText> m_speech;
    // Transcriptions finished after the prompt is gone are dropped: they hold this, not the prompt.
    std::shared_ptr<VoicePrompt*> m_self;
};
