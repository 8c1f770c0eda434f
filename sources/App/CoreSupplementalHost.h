#pragma once

// The supplemental file manager's host over a Core: the core's supplemental library, client, world state,
// narration and presentation players, card manager and learning module state; the room's screens, the video
// decoder and the menus' prompt. Any of them may be missing (a Core without graphics, or a test that installs only
// some); the calls that need one then do nothing.

#include "Media/Presentations/SupplementalHost.h"
#include "TsApi.h"

class Core;

class TS_API CoreSupplementalHost final : public SupplementalHost
{
public:
    explicit CoreSupplementalHost(Core* core) : m_core(core) {}

    SupplementalLibrary* GetLibrary() const override;
    MultiplayerClient* GetClient() const override;
    StateSync::WorldState* GetWorldState() const override;
    NarrationPlayer* GetNarrationPlayer() const override;
    PresentationManager* GetPresentationManager() const override;
    PresentationFile GetCurrentPresentation() const override;
    CardManager* GetCardManager() const override;
    bool IsLearningModuleRunning() const override;

    void DisplayRaster(const Raster& picture) override;
    void TurnScreensOff() override;
    bool PlayVideo(const boost::filesystem::path& path) override;
    void CloseVideo() override;
    void ShowPrompt(const std::string& message, const std::string& title, const std::string& first,
                    const std::function<void()>& firstAction, const std::string& second, const std::string& third,
                    const std::function<void()>& thirdAction) override;
    void RefreshSlidePreviews() override;

private:
    Core* m_core;
};
