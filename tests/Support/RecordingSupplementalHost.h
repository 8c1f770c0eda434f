#pragma once

// A supplemental file manager's host over peers the test owns (a library, a client with its world state, a
// narration player, a presentation player, a card manager): it keeps what the manager does to the room (the
// pictures shown, the screens turned off, videos opened and closed, the prompts with their actions) in order.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Volumes/Raster.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Presentations/SupplementalHost.h"

namespace TestSupport
{

class RecordingSupplementalHost final : public SupplementalHost
{
public:
    struct Peers
    {
        SupplementalLibrary* library = nullptr;
        MultiplayerClient* client = nullptr;
        StateSync::WorldState* world = nullptr;
        NarrationPlayer* narration = nullptr;
        PresentationManager* presentations = nullptr;
        CardManager* cards = nullptr;
    };
    struct Prompt
    {
        std::string message, title, first, second, third;
        std::function<void()> firstAction, thirdAction;
    };

    explicit RecordingSupplementalHost(Peers peers) : m_peers(peers) {}

    SupplementalLibrary* GetLibrary() const override { return m_peers.library; }
    MultiplayerClient* GetClient() const override { return m_peers.client; }
    StateSync::WorldState* GetWorldState() const override { return m_peers.world; }
    NarrationPlayer* GetNarrationPlayer() const override { return m_peers.narration; }
    PresentationManager* GetPresentationManager() const override { return m_peers.presentations; }
    PresentationFile GetCurrentPresentation() const override { return presentation; }
    CardManager* GetCardManager() const override { return m_peers.cards; }
    bool IsLearningModuleRunning() const override { return learningModuleRuns; }

    void DisplayRaster(const Raster& picture) override
    {
        shown.push_back(picture);
        calls.push_back("DisplayRaster");
    }
    void TurnScreensOff() override { calls.push_back("TurnScreensOff"); }
    bool PlayVideo(const boost::filesystem::path& path) override
    {
        calls.push_back("PlayVideo " + path.filename().string());
        return true;
    }
    void CloseVideo() override { calls.push_back("CloseVideo"); }
    void ShowPrompt(const std::string& message, const std::string& title, const std::string& first,
                    const std::function<void()>& firstAction, const std::string& second, const std::string& third,
                    const std::function<void()>& thirdAction) override
    {
        prompts.push_back({message, title, first, second, third, firstAction, thirdAction});
        calls.push_back("ShowPrompt");
    }
    void RefreshSlidePreviews() override { calls.push_back("RefreshSlidePreviews"); }

    // The calls other than the video's closing, which every slide change makes first.
    std::vector<std::string> Effects() const
    {
        std::vector<std::string> effects;
        for (const std::string& call : calls)
            if (call != "CloseVideo")
                effects.push_back(call);
        return effects;
    }

    std::vector<std::string> calls;
    std::vector<Raster> shown;
    std::vector<Prompt> prompts;
    PresentationFile presentation;
    bool learningModuleRuns = false;

private:
    Peers m_peers;
};

} // namespace TestSupport
