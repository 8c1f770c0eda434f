#pragma once

// The base of the voice handler groups: a listener of voice-command events on Core's event manager, with the
// two written answers every group gives on the head-up display.
//
// The head-up display stands above this layer: answers go to the notices the application installs on the hub
// (VoiceServices::GetToolNotices). Without them, answers are only logged at level 0.

#include <functional>
#include <string>

#include "Render/GUI/EventManager.h"
#include "TsApi.h"
#include "VoiceControl/VoiceCommandEvent.h"

class VoiceServices;

namespace VoiceCmd
{
// The voice answer: the text engine at 72 by 72 dots per inch, the text word-wrapped to 1200 in the style
// "Heading1", shown for 5000 ms as a locale text.
TS_API void ShowVoiceAnswer(VoiceServices* core, const std::string& text);

// Every bit but the sign bit: a handler hears every voice-command event.
inline constexpr int64_t k_voiceEventMask = 0x7fffffffffffffffLL;

class TS_API VoiceCommandHandler : public QV::EventListener<VoiceCommandEvent>
{
public:
    explicit VoiceCommandHandler(VoiceServices* core);
    // Unsubscribes from the event manager it subscribed to (the listener part does it).
    ~VoiceCommandHandler() override = default;
    VoiceCommandHandler(const VoiceCommandHandler&) = delete;
    VoiceCommandHandler& operator=(const VoiceCommandHandler&) = delete;

    void OnEvent(const VoiceCommandEvent& event) override = 0;

    // The answer display (ShowVoiceAnswer).
    void ShowMessage(std::string text);
    // "I didn't catch that. Try to say: " and the example in double quotes, shown as ShowMessage does.
    void ShowHint(std::string example);

    // The services of the hub the group was made with (null without one): what new commands reach.
    VoiceServices* GetServices() const;

    // How an action word (token 1) reads: "show", "enable", "on" and "use" enable, "toggle" inverts, any other
    // word disables, and no word is missing.
    enum class Action
    {
        Enable,
        Toggle,
        Disable,
        Missing,
    };
    static Action ClassifyAction(const std::string& word);
    // The word a token captured; empty when the event has no entry for it.
    static std::string Argument(const VoiceCommandEvent& event, int token);

protected:
    // Registers `rules` with Core's voice command manager; then subscribes to Core's event manager. The group
    // constructors call it as their last step.
    void RegisterAndSubscribe(const std::vector<VoiceRule>& rules);

    VoiceServices* m_core;
};
}  // namespace VoiceCmd
