#pragma once

// The notices given through IToolNotices (HUD messages and prompts), as the tests read them back.

#include <functional>
#include <string>
#include <vector>

#include "SceneObjects/Notices/IToolNotices.h"

namespace TestSupport
{

// The notices tools gave, in order. Prompts answer `promptAnswer` (true by default) and keep their callbacks so
// a test can answer them.
class RecordingToolNotices final : public IToolNotices
{
public:
    struct Prompt
    {
        std::string message;
        std::string title;
        std::string buttons[3];
        std::function<void()> callbacks[3];
    };

    void ShowMessage(const std::string& text, int durationMs, bool localeText) override
    {
        messages.push_back(text);
        durations.push_back(durationMs);
        localeTexts.push_back(localeText);
    }
    void ShowLargeMessage(const std::string& text, int durationMs) override
    {
        largeMessages.push_back(text);
        durations.push_back(durationMs);
    }
    void ShowFrameLabel(const std::string& text) override { frameLabels.push_back(text); }
    bool ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                    const std::string& secondText, const std::string& thirdText, const std::function<void()>& first,
                    const std::function<void()>& second, const std::function<void()>& third) override
    {
        prompts.push_back({message, title, {firstText, secondText, thirdText}, {first, second, third}});
        return promptAnswer;
    }

    std::vector<std::string> messages;
    // The locale-text flag of each message.
    std::vector<bool> localeTexts;
    std::vector<std::string> largeMessages;
    // One entry per frame a frame label was asked for.
    std::vector<std::string> frameLabels;
    std::vector<int> durations;
    std::vector<Prompt> prompts;
    bool promptAnswer = true;
};

} // namespace TestSupport
