#pragma once

// The tools' messages and prompts as the application shows them: messages on the HUD, prompts through the menu
// state machine. Either may be missing (no graphics): the notice is then dropped.

#include "SceneObjects/Notices/IToolNotices.h"

class HUD;
class MenuStateMachine;

class HUDToolNotices final : public IToolNotices
{
public:
    HUDToolNotices(HUD* hud, MenuStateMachine* menus) : m_hud(hud), m_menus(menus) {}

    void ShowMessage(const std::string& text, int durationMs, bool localeText) override;
    void ShowLargeMessage(const std::string& text, int durationMs) override;
    void ShowFrameLabel(const std::string& text) override;
    void ShowProgress(float fraction) override;
    void HideProgress() override;
    bool ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                    const std::string& secondText, const std::string& thirdText, const std::function<void()>& first,
                    const std::function<void()>& second, const std::function<void()>& third) override;

private:
    HUD* m_hud;
    MenuStateMachine* m_menus;
};
