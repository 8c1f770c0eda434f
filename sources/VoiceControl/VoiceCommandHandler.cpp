/*
 * Gives the voice command handlers their common base: registering rules, reading a sentence's
 * words and answering the user. A handler passes its rules to RegisterAndSubscribe, later reads
 * words from the event with Argument, sorts an action word with ClassifyAction and replies through
 * ShowMessage or ShowHint, which both end in ShowVoiceAnswer.
 */
#include "VoiceControl/VoiceCommandHandler.h"

#include "VoiceControl/VoiceServices.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "VoiceControl/VoiceCommandManager.h"

namespace VoiceCmd
{
void ShowVoiceAnswer(VoiceServices* core, const std::string& text)
{
    std::string shown = text;
    if (TextEngine* engine = TextEngine::GetInstance())
    {
        engine->SetDPI(72, 72);
        // Wraps to a width of 1200 in the heading style, measured at the DPI set just before;
        // without a text engine the text stays unwrapped.
        shown = engine->GetWordWrappedString(text, 1200, engine->GetStyleIndex("Heading1"));
    }
    if (IToolNotices* notices = core ? core->GetToolNotices() : nullptr)
        notices->ShowMessage(shown, 5000, true);
    else
        Print(0, "Voice answer: %s", text.c_str());
}

VoiceCommandHandler::VoiceCommandHandler(VoiceServices* core) : m_core(core) {}

VoiceServices* VoiceCommandHandler::GetServices() const { return m_core; }

VoiceCommandHandler::Action VoiceCommandHandler::ClassifyAction(const std::string& word)
{
    if (word.empty())
        return Action::Missing;
    if (word == "show" || word == "enable" || word == "on" || word == "use")
        return Action::Enable;
    if (word == "toggle")
        return Action::Toggle;
    // Everything else lands here: "off", "hide", "disable" and also any word not listed above.
    return Action::Disable;
}

std::string VoiceCommandHandler::Argument(const VoiceCommandEvent& event, int token)
{
    const auto found = event.arguments.find(token);
    // An absent token and an empty capture look the same, and ClassifyAction makes both Missing.
    return found == event.arguments.end() ? std::string() : found->second;
}

void VoiceCommandHandler::ShowMessage(std::string text) { ShowVoiceAnswer(m_core, text); }

void VoiceCommandHandler::ShowHint(std::string example)
{
    ShowMessage("I didn't catch that. Try to say: \"" + example + "\"");
}

void VoiceCommandHandler::RegisterAndSubscribe(const std::vector<VoiceRule>& rules)
{
    if (!m_core)
        return;
    if (VoiceCommandManager* manager = m_core->GetVoiceCommandManager())
        manager->RegisterRules(rules);
    if (QV::EventManager* events = m_core->GetEventManager())
        events->Subscribe<VoiceCommandEvent>(this, k_voiceEventMask);
}
}  // namespace VoiceCmd
