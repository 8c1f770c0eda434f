#pragma once

// The hand work of the multiplayer tool, for a user in a shared room. Its radial menu steps through the slides
// of the room's show (Left, Right), starts party mode (Up) and mutes or unmutes the microphone (Down); holding
// the trigger streams confetti from the controller. When the slide reached is a card, the tool asks whether to
// launch the card's project; a card declined is not asked about again until another slide is reached or the
// radial menu is pressed on another card. The tool is unavailable unless the room's client is connected.
//
// Layout state: m_isDefaultLayout is set while Up and Down show party mode and mute, cleared while a card's
// prompt is due; m_isDirty asks the next Update to lay the buttons out again (and so to prompt). Frame thread
// only: Update and the presses come from the tool chain, the radial callbacks from the radial menu, the prompt's
// answers from the menus.

#include <string>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class IRoomShowControls;
class MultiplayerClient;
class ToolServices;

class TS_API MultiplayerToolLogic : public ToolComponent
{
public:
    static constexpr const char* k_launchMessage = "Are you sure you want to launch the project associated with this card?";
    static constexpr const char* k_launchTitle = "Launch project?";

    explicit MultiplayerToolLogic(Tool* owner);
    ~MultiplayerToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }
    bool IsUnavailable() const override;

    // The radial actions.
    void OnNextSlide();
    void OnPreviousSlide();
    void OnPartyMode();
    void OnToggleMute();
    // The answers of the card's prompt.
    void OnLaunchCard();
    void OnDeclineCard();

    bool IsDefaultLayout() const { return m_isDefaultLayout; }
    bool IsDirty() const { return m_isDirty; }
    const std::string& GetDeclinedCardPath() const { return m_declinedCardPath; }

private:
    ToolServices* GetCore() const;
    MultiplayerClient* Client() const;
    IRoomShowControls* Show() const;
    // The path of the slide shown when it is a card, else "".
    std::string CurrentCardPath() const;
    // The path of the slide shown, or "" when none is.
    std::string CurrentSlidePath() const;
    void LayOutSides();
    void LayOutDefault();
    void LayOutMute();
    void RefreshRadialButtons();
    void StopConfetti(bool share);
    bool IsOwnEmitter() const;

    bool m_isDefaultLayout = true;
    bool m_isDirty = true;
    bool m_sidesLaidOut = false;
    std::string m_declinedCardPath;
    QV::TexturePtr m_confettiIcon;
    QV::TexturePtr m_nextIcon;
    QV::TexturePtr m_previousIcon;
    QV::TexturePtr m_micOffIcon;
    QV::TexturePtr m_micOnIcon;
};
