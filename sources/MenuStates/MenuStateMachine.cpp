/*
 * Keeps the menu flag and a single front state type, and carries a prompt from question to answer.
 * A prompt passes through OpenPrompt, which loads its GUI, then has its labels and callbacks
 * filled in before the view is shown; OnPromptAction later hides the view and queues the chosen
 * callback. Both kinds of prompt share one root and one set of three callback slots, so only one
 * can be pending at a time.
 */
#include "MenuStates/MenuStateMachine.h"

#include "QV/GUI/GUIElement.h"
#include "QV/GUI/GUILabel.h"
#include "QV/GUI/GUILoader.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace
{
void MenuPromptSetLabel(QV::GUIElement* root, const char* name, const std::string& text)
{
    // A null root, an unknown name or an element that is not a label all end as a null pointer
    // here, and the text is then left alone.
    if (auto* label = dynamic_cast<QV::GUILabel*>(root ? root->GetElement(name) : nullptr))
        label->SetText(text);
}

void MenuPromptShowElement(QV::GUIElement* root, const char* name, bool shown)
{
    if (QV::GUIElement* element = root ? root->GetElement(name) : nullptr)
    {
        element->SetVisible(shown);
        element->SetActive(shown);
    }
}
}  // namespace

MenuStateMachine::MenuStateMachine() = default;

MenuStateMachine::~MenuStateMachine() = default;

void MenuStateMachine::SetIsMenuOpen(bool open, bool)
{
    m_menuOpen = open;
}

void MenuStateMachine::PopState()
{
}

void MenuStateMachine::PopBackToBeginning()
{
}

void MenuStateMachine::ReloadWristMenu(int32_t, bool)
{
}

void MenuStateMachine::SetAreHiddenToolsDirty(bool)
{
}

// Only the type returns to 0; the menu flag and a prompt on show stay as they are.
void MenuStateMachine::Reset()
{
    m_frontStateType = 0;
}

void MenuStateMachine::PushState(int32_t type)
{
    // Overwrites the previous type: after pushing 7 and then 6, only 6 is known, and PopState does
    // not bring 7 back.
    m_frontStateType = type;
}

void MenuStateMachine::SetShouldRegenerateNarratorMenu()
{
}

void MenuStateMachine::RefreshProjectBaseState()
{
}

bool MenuStateMachine::OpenPrompt(const char* file)
{
    // Refusing here, before anything is replaced, keeps the showing prompt's root and callbacks
    // intact. Without a virtual display there is no such check.
    if (m_virtualDisplay && m_virtualDisplay->IsViewVisible(VirtualDisplay::k_promptView))
        return false;
    // Replacing the root destroys the previous one, so a pointer taken earlier from GetPromptRoot
    // must not be kept across prompts.
    m_promptRoot.reset(QV::GUILoader::GetInstance()->LoadDOC(file));
    return true;
}

bool MenuStateMachine::ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                                  const std::string& secondText, const std::string& thirdText,
                                  const std::function<void()>& first, const std::function<void()>& second,
                                  const std::function<void()>& third, const QV::TexturePtr& image)
{
    if (!OpenPrompt("Prompt.xml"))
        return false;
    QV::GUIElement* root = m_promptRoot.get();
    MenuPromptSetLabel(root, "promptLabel", message);
    MenuPromptSetLabel(root, "promptTitle", title);
    MenuPromptSetLabel(root, "option1Label", firstText);
    MenuPromptSetLabel(root, "option2Label", secondText);
    MenuPromptSetLabel(root, "option3Label", thirdText);
    MenuPromptShowElement(root, "Option1Button", static_cast<bool>(first));
    MenuPromptShowElement(root, "Option2Button", static_cast<bool>(second));
    MenuPromptShowElement(root, "Option3Button", static_cast<bool>(third));
    MenuPromptShowElement(root, "Icon", static_cast<bool>(image));
    // All three slots are overwritten, empty ones included, so no answer can reach a callback of
    // an earlier prompt.
    m_promptCallbacks[0] = first;
    m_promptCallbacks[1] = second;
    m_promptCallbacks[2] = third;
    if (m_virtualDisplay)
        m_virtualDisplay->SetViewVisible(VirtualDisplay::k_promptView, true);
    return true;
}

bool MenuStateMachine::ShowVoicePrompt(const std::string& text, const std::string& option1Text,
                                       const std::string& option2Text, const std::function<void()>& option1,
                                       const std::function<void()>& option2)
{
    if (!OpenPrompt("VoicePrompt.xml"))
        return false;
    QV::GUIElement* root = m_promptRoot.get();
    MenuPromptSetLabel(root, "promptLabel", text);
    MenuPromptSetLabel(root, "option1Label", option1Text);
    MenuPromptSetLabel(root, "option2Label", option2Text);
    MenuPromptShowElement(root, "RemoveTextButton", false);
    m_promptCallbacks[0] = option1;
    m_promptCallbacks[1] = option2;
    // This prompt has no third answer; without the clearing, "promptOption3" would still run what
    // an earlier ShowPrompt stored.
    m_promptCallbacks[2] = nullptr;
    if (m_virtualDisplay)
        m_virtualDisplay->SetViewVisible(VirtualDisplay::k_promptView, true);
    return true;
}

bool MenuStateMachine::OnPromptAction(const std::string& action)
{
    static const char* const actions[3] = {"promptOption1", "promptOption2", "promptOption3"};
    for (int option = 0; option < 3; ++option)
    {
        // The position in the table is also the callback slot: "promptOption2" matches at option 1
        // and so picks m_promptCallbacks[1].
        if (action != actions[option])
            continue;
        // Hidden before the callback is queued, so that a callback which opens another prompt is
        // not refused by OpenPrompt.
        if (m_virtualDisplay)
            m_virtualDisplay->SetViewVisible(VirtualDisplay::k_promptView, false);
        if (m_promptCallbacks[option])
            TaskManager::GetInstance()->AddCompletion(new FunctionTask(m_promptCallbacks[option]));
        // The action counts as handled even when its slot is empty.
        return true;
    }
    return false;
}

void MenuStateMachine::ToolListClosed()
{
}
