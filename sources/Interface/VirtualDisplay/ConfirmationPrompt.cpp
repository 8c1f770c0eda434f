#include "Interface/VirtualDisplay/ConfirmationPrompt.h"

#include "Interface/MenuStates/InterfaceServices.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

ConfirmationPrompt::ConfirmationPrompt(InterfaceServices* core) : m_core(core) {}

ConfirmationPrompt::~ConfirmationPrompt() = default;

void ConfirmationPrompt::SetText(const std::string& message, const std::string& title)
{
    m_message = message;
    m_title = title;
}

std::function<void()> ConfirmationPrompt::Wrap(const std::function<void()>& callback)
{
    // The menu system runs its own copy of the wrapper, so the reset destroying ours while it runs is safe.
    return [callback, this]
    {
        if (callback)
            callback();
        Reset();
    };
}

void ConfirmationPrompt::Show(bool)
{
    if (m_shown)
        return;
    m_shown = true;
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    if (!menus)
        return;
    if (!menus->ShowPrompt(m_message, m_title, m_option2Text, m_option1Text, m_option3Text, m_option2, m_option1,
                           m_option3, m_image))
        m_shown = false;  // refused: the question was never shown, so a later Show must be able to raise it
}

void ConfirmationPrompt::SetVisible(bool visible)
{
    m_shown = visible;
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->SetViewVisible(VirtualDisplay::k_promptView, visible);
}

void ConfirmationPrompt::Reset()
{
    m_shown = false;
    m_option1 = nullptr;
    m_option2 = nullptr;
    m_option3 = nullptr;
    m_image.reset();
    m_message.clear();
    m_option1Text.clear();
    m_option2Text.clear();
    m_option3Text.clear();
}
