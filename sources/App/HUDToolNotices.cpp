/*
 * Passes the tools' notices on, messages and progress to the HUD and prompts to the menu state
 * machine, and holds no state beyond the two pointers.
 */
#include "App/HUDToolNotices.h"

#include "App/HUD.h"
#include "Interface/MenuStates/MenuStateMachine.h"

void HUDToolNotices::ShowMessage(const std::string& text, int durationMs, bool localeText)
{
    if (m_hud)
        m_hud->ShowMessage(text, durationMs, localeText);
}

void HUDToolNotices::ShowLargeMessage(const std::string& text, int durationMs)
{
    if (m_hud)
        m_hud->ShowLargeMessage(text, durationMs);
}

void HUDToolNotices::ShowFrameLabel(const std::string& text)
{
    if (m_hud)
        m_hud->ShowInfoLabel(text);
}

// Also false without a menu state machine; none of the three callbacks is handed on then, so the
// caller must not wait for one.
bool HUDToolNotices::ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                                const std::string& secondText, const std::string& thirdText,
                                const std::function<void()>& first, const std::function<void()>& second,
                                const std::function<void()>& third)
{
    return m_menus && m_menus->ShowPrompt(message, title, firstText, secondText, thirdText, first, second, third,
                                          nullptr);
}

// Shows the bar on each call, so a tool needs no separate start; it must call HideProgress at the
// end.
void HUDToolNotices::ShowProgress(float fraction)
{
    if (!m_hud)
        return;
    m_hud->ShowProgressBar();
    m_hud->SetProgress(fraction);
}

void HUDToolNotices::HideProgress()
{
    if (m_hud)
        m_hud->HideProgressBar();
}
