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

void MenuStateMachine::SetIsMenuOpen(bool open, bool refreshDisplays)
{
    m_menuOpen = open;
    m_calls.push_back("SetIsMenuOpen " + std::to_string(int(open)) + " " + std::to_string(int(refreshDisplays)));
}

void MenuStateMachine::PopState()
{
    m_calls.push_back("PopState");
}

void MenuStateMachine::PopBackToBeginning()
{
    m_calls.push_back("PopBackToBeginning");
}

void MenuStateMachine::ReloadWristMenu(int32_t channelCount, bool attachedProjectExists)
{
    m_calls.push_back("ReloadWristMenu " + std::to_string(channelCount) + " " +
                      std::to_string(int(attachedProjectExists)));
}

void MenuStateMachine::SetAreHiddenToolsDirty(bool dirty)
{
    m_calls.push_back("SetAreHiddenToolsDirty " + std::to_string(int(dirty)));
}

void MenuStateMachine::Reset()
{
    m_frontStateType = 0;
    m_calls.push_back("Reset");
}

void MenuStateMachine::PushState(int32_t type)
{
    m_frontStateType = type;
    m_calls.push_back("PushState " + std::to_string(type));
}

void MenuStateMachine::SetShouldRegenerateNarratorMenu()
{
    m_calls.push_back("SetShouldRegenerateNarratorMenu");
}

void MenuStateMachine::RefreshProjectBaseState()
{
    m_calls.push_back("DenseVoxelActionMenuState::Refresh");
}

bool MenuStateMachine::OpenPrompt(const char* file)
{
    if (m_virtualDisplay && m_virtualDisplay->IsViewVisible(VirtualDisplay::k_promptView))
        return false;
    m_promptRoot.reset(QV::GUILoader::GetInstance()->LoadDOC(file));
    return true;
}

bool MenuStateMachine::ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                                  const std::string& secondText, const std::string& thirdText,
                                  const std::function<void()>& first, const std::function<void()>& second,
                                  const std::function<void()>& third, const QV::TexturePtr& image)
{
    m_calls.push_back("ShowPrompt");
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
    m_calls.push_back("ShowVoicePrompt");
    if (!OpenPrompt("VoicePrompt.xml"))
        return false;
    QV::GUIElement* root = m_promptRoot.get();
    MenuPromptSetLabel(root, "promptLabel", text);
    MenuPromptSetLabel(root, "option1Label", option1Text);
    MenuPromptSetLabel(root, "option2Label", option2Text);
    MenuPromptShowElement(root, "RemoveTextButton", false);
    m_promptCallbacks[0] = option1;
    m_promptCallbacks[1] = option2;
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
        if (action != actions[option])
            continue;
        m_calls.push_back(action);
        if (m_virtualDisplay)
            m_virtualDisplay->SetViewVisible(VirtualDisplay::k_promptView, false);
        if (m_promptCallbacks[option])
            TaskManager::GetInstance()->AddCompletion(new FunctionTask(m_promptCallbacks[option]));
        return true;
    }
    return false;
}

void MenuStateMachine::ToolListClosed()
{
    m_calls.push_back("ToolListClosed");
}
