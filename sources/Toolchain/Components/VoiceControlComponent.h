#pragma once

// Push-to-talk voice commands. While the microphone button (5) is held, or the Menu button has been held for
// more than 0.35 s on an OpenVR headset, the microphone is recorded; on release, if speech was heard, a worker
// transcribes the recording and the cleaned text goes to the voice command handler on the frame thread.
// Voice control works only in torch mode; otherwise recording requests do nothing.
//
// The microphone, the speech-to-text runner, the command tone and the command handler are reached through the
// services the application installs (SetServices); without them nothing is recorded or transcribed.

#include <functional>
#include <memory>
#include <string>

#include "Toolchain/ToolComponent.h"

class ToolServices;
class IDictationAudio;
class ISpeechToText;
class TaskManager;

class TS_API VoiceControlComponent : public ToolComponent
{
public:
    struct Services
    {
        std::shared_ptr<IDictationAudio> audio;
        std::shared_ptr<ISpeechToText> speech;
        // The start tone of a recording.
        std::function<void()> commandTone;
        // The voice command handler; gets the cleaned text.
        std::function<void(const std::string&)> processCommand;
        // Where the transcription runs (null: the process-wide pool); its Update delivers the result.
        TaskManager* tasks = nullptr;
    };

    static constexpr int32_t k_microphoneButton = 5;
    static constexpr float k_menuHoldSeconds = 0.35f;
    // The device choice of an OpenVR headset, where the Menu button also records.
    static constexpr int k_openVRState = 3;
    // The recording, relative to the program-data location (the writer adds ".wav").
    static constexpr const char* k_recordingName = "whisperInput/voiceCommand";
    static constexpr int k_recordingRoot = 5;
    static constexpr const char* k_promptShownMessage = "To use voice commands, close the prompt window";
    static constexpr const char* k_quietMessage =
        "Are you speaking? Your audio is very quiet.\n\nCheck mic settings and make sure a headset mic is selected.";

    using ToolComponent::ToolComponent;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;

    void StartRecording();
    void StopRecording();
    // The cleaned command for a transcription: lower case (C locale) without \ / : * ? " < > | and commas.
    static std::string CleanTranscription(const std::string& text);
    // Frame thread: hands the cleaned text to the command handler and logs the text as transcribed.
    static void DispatchTranscription(const std::string& text);

    static void SetServices(Services services);
    static const Services& GetServices();
    static bool IsRecording();
    // Forgets the shared recording state (tests).
    static void ResetShared();

    float GetHoldTime() const { return m_holdTime; }
    bool IsMenuHeld() const { return m_menuHeld; }

private:
    ToolServices* GetCore() const;
    void ShowWrapped(const std::string& text, int durationMs) const;

    float m_holdTime = 0.0f;
    bool m_menuHeld = false;
};
