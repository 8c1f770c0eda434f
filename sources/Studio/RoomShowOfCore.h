#pragma once

// The room's show as the multiplayer tool reaches it, over a Core's supplemental file manager, the slide preview
// it shows and its confetti manager. Core owns one and installs it into the tool services.

#include <functional>

#include "Toolchain/RoomShowControls.h"
#include "TsApi.h"

class ConfettiManager;
class Preview;
class StudioServices;

class TS_API RoomShowOfCore final : public IRoomShowControls
{
public:
    // `preview`: the preview shown at the moment (it changes with the podium's mode).
    RoomShowOfCore(StudioServices* core, std::function<Preview*()> preview, ConfettiManager* confetti)
        : m_core(core), m_preview(std::move(preview)), m_confetti(confetti)
    {
    }

    int32_t GetSlideIndex() const override;
    std::vector<boost::filesystem::path> GetActiveFiles() const override;
    bool IsCard(const boost::filesystem::path& path) const override;
    void ShowNextSlide() override;
    void ShowPreviousSlide() override;
    void LaunchCard(const boost::filesystem::path& path) override;
    void ShootConfetti() override;
    void SetConfettiEmitter(const QV::VR::IControllerPtr& controller) override;
    QV::VR::IControllerPtr GetConfettiEmitter() const override;

private:
    StudioServices* m_core;
    std::function<Preview*()> m_preview;
    ConfettiManager* m_confetti;
};
