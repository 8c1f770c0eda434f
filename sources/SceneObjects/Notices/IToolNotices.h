#pragma once

// How tools tell the user something: the message line of the heads-up display and the menus' confirmation
// prompt. The HUD stands above the tools, so the application installs an implementation on the tool chain
// (Toolchain::SetNotices) and tools reach it through their tool chain; without one, nothing is shown.

#include <functional>
#include <string>

class IToolNotices
{
public:
    virtual ~IToolNotices() = default;
    // The HUD's message for `durationMs`; `localeText` marks a text of the translation tables.
    virtual void ShowMessage(const std::string& text, int durationMs, bool localeText) = 0;
    virtual void ShowLargeMessage(const std::string& text, int durationMs) = 0;
    // A label in front of the user for the current frame only: the caller repeats it every frame it shall stay.
    virtual void ShowFrameLabel(const std::string& text) { (void)text; }
    // The HUD's progress bar: shown at a fraction 0 .. 1 of some work, or hidden.
    virtual void ShowProgress(float fraction) { (void)fraction; }
    virtual void HideProgress() {}
    // The confirmation prompt: a button shows only with a callback. False (nothing shown) while a prompt is up.
    virtual bool ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                            const std::string& secondText, const std::string& thirdText,
                            const std::function<void()>& first, const std::function<void()>& second,
                            const std::function<void()>& third) = 0;
};
