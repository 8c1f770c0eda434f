/*
 * Turns the controller's buttons and the radial menu's choices into slide steps, confetti, party
 * mode, muting and the card prompt. Slide steps, touchpad presses and prompt answers mostly just
 * set the layout flags; the next Update acts on them through RefreshRadialButtons, which either
 * lays out Up and Down or opens the prompt. The slide index, the file list and the confetti
 * emitter live in the room's show controls, and the microphone state in the multiplayer client.
 * Either may be absent, so they are fetched anew for each use.
 */
#include "Toolchain/Components/MultiplayerTool/MultiplayerToolLogic.h"

#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/Podium.h"
#include "Render/Texture/QVTextureManager.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/RoomShowControls.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolServices.h"

namespace
{
using Button = QV::VR::IController::Button;

// A mask, not a value: a button word of 2 or 3 counts as held, a word of 1 does not.
constexpr int32_t k_pressedBit = 2;
// The podium's mode in which the slides are shown.
constexpr int k_podiumRecorderMode = 1;

bool HeldDown(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return false;
    const std::vector<int32_t>& words = controller->GetButtons();
    return size_t(button) < words.size() && (words[size_t(button)] & k_pressedBit) != 0;
}
} // namespace

MultiplayerToolLogic::MultiplayerToolLogic(Tool* owner) : ToolComponent(owner)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_confettiIcon = textures.GetTexture("confetti.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_micOffIcon = textures.GetTexture("micOff.pvr", true);
    m_micOnIcon = textures.GetTexture("micOn.pvr", true);
    LayOutSides();
}

MultiplayerToolLogic::~MultiplayerToolLogic() = default;

ToolServices* MultiplayerToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

MultiplayerClient* MultiplayerToolLogic::Client() const
{
    ToolServices* core = GetCore();
    return core ? core->GetMultiplayerClient() : nullptr;
}

IRoomShowControls* MultiplayerToolLogic::Show() const
{
    ToolServices* core = GetCore();
    return core ? core->GetRoomShowControls() : nullptr;
}

bool MultiplayerToolLogic::IsUnavailable() const
{
    const MultiplayerClient* client = Client();
    return !client || client->GetState() != MultiplayerClient::Connected;
}

std::string MultiplayerToolLogic::CurrentSlidePath() const
{
    const IRoomShowControls* show = Show();
    if (!show)
        return {};
    const int32_t index = show->GetSlideIndex();
    const std::vector<boost::filesystem::path> files = show->GetActiveFiles();
    // An index outside the list (none shown, or out of step with the list) is no slide.
    if (index < 0 || size_t(index) >= files.size())
        return {};
    return files[size_t(index)].string();
}

std::string MultiplayerToolLogic::CurrentCardPath() const
{
    // A path that is not empty proves that Show() has controls, which is why it is used here
    // without a test.
    const std::string path = CurrentSlidePath();
    return !path.empty() && Show()->IsCard(path) ? path : std::string();
}

// [SECTION] Radial layout

void MultiplayerToolLogic::LayOutSides()
{
    // The radial menu component comes after this one in the tool's description: until it exists, Update asks
    // again.
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    // The callbacks capture this component, so the radial menu must not call them after it is
    // destroyed.
    radial->SetButtonIcon(RadialRight, m_nextIcon);
    radial->SetButtonCallback(RadialRight, RadialActivate, [this] { OnNextSlide(); });
    radial->SetButtonLabel(RadialRight, "Next Slide");
    radial->SetButtonIcon(RadialLeft, m_previousIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { OnPreviousSlide(); });
    radial->SetButtonLabel(RadialLeft, "Previous Slide");
    // Set only once the buttons are in place; until then each Update tries again.
    m_sidesLaidOut = true;
}

void MultiplayerToolLogic::LayOutMute()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    const MultiplayerClient* client = Client();
    const bool muted = client && client->GetIsMuted();
    // Icon and label show what the button will do, not the present state: a muted user sees the
    // microphone-on icon and "Unmute". Without a client the button reads "Mute".
    radial->SetButtonIcon(RadialDown, muted ? m_micOnIcon : m_micOffIcon);
    radial->SetButtonLabel(RadialDown, muted ? "Unmute" : "Mute");
}

void MultiplayerToolLogic::LayOutDefault()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (radial)
    {
        radial->SetButtonIcon(RadialUp, m_confettiIcon);
        radial->SetButtonCallback(RadialUp, RadialActivate, [this] { OnPartyMode(); });
        radial->SetButtonLabel(RadialUp, "Party Mode");
        radial->SetButtonCallback(RadialDown, RadialActivate, [this] { OnToggleMute(); });
        LayOutMute();
    }
    // Set even when there is no radial menu yet, so the flag tells which layout is wanted rather
    // than what has been drawn.
    m_isDefaultLayout = true;
}

void MultiplayerToolLogic::RefreshRadialButtons()
{
    const IRoomShowControls* show = Show();
    const int32_t index = show ? show->GetSlideIndex() : 0;
    const size_t count = show ? show->GetActiveFiles().size() : 0;
    // An index equal to the count is one past the last slide: with five files, index 5 gives the
    // default layout. Without show controls both are 0, which ends here too. A default layout
    // already in force also comes first, and this is what keeps a declined card from prompting
    // again.
    if ((index >= 0 && size_t(index) == count) || m_isDefaultLayout)
        LayOutDefault();
    else if (!CurrentCardPath().empty())
    {
        ToolServices* core = GetCore();
        // While the prompt is open m_isDefaultLayout stays false; the decline answer sets it
        // again.
        if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
            menus->ShowPrompt(k_launchMessage, k_launchTitle, "Cancel", "Launch", "", [this] { OnDeclineCard(); },
                              [this] { OnLaunchCard(); }, {}, QV::TexturePtr());
    }
    else
        LayOutDefault();
    // Cleared after the work, so one request gives one layout or one prompt and not one in every
    // frame.
    m_isDirty = false;
}

void MultiplayerToolLogic::Update(float)
{
    if (!m_sidesLaidOut)
        LayOutSides();
    // Ends the stream when the trigger is up even if no release arrived. IsOwnEmitter has already
    // proved that the owner, its controller and the show exist, and it leaves the other hand's
    // stream alone.
    if (IsOwnEmitter() && !HeldDown(GetOwner()->GetController(), Button::Trigger))
        Show()->SetConfettiEmitter(nullptr);
    if (m_isDirty)
        RefreshRadialButtons();
}

// [SECTION] Buttons

bool MultiplayerToolLogic::IsOwnEmitter() const
{
    const IRoomShowControls* show = Show();
    const QV::VR::IControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    return show && controller && show->GetConfettiEmitter() == controller;
}

void MultiplayerToolLogic::StopConfetti(bool share)
{
    // There is no test of whose emitter it is: a grip press on this hand also ends a stream from
    // the other one.
    if (IRoomShowControls* show = Show())
        show->SetConfettiEmitter(nullptr);
    MultiplayerClient* client = Client();
    if (share && client && client->IsActiveState())
        client->UpdateConfetti({0.0, GetOwner()->IsPrimary()});
}

bool MultiplayerToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    switch (button)
    {
    case Button::Trigger:
        if (IRoomShowControls* show = Show())
            show->SetConfettiEmitter(GetOwner()->GetController());
        return true;
    case Button::Touchpad:
    {
        const std::string card = CurrentCardPath();
        // Leaving the default layout lets the next Update prompt for this card. If "a" was
        // declined, a press on "a" changes nothing here, while a press on card "b" forgets "a" and
        // brings up the prompt for "b".
        if (!card.empty() && card != m_declinedCardPath)
        {
            m_isDefaultLayout = false;
            m_declinedCardPath.clear();
        }
        // Set for any slide, so the mute button is also brought up to date for this opening of the
        // menu.
        m_isDirty = true;
        // Not consumed: the radial menu, after this component, opens on the same press.
        return false;
    }
    case Button::Grip:
        StopConfetti(true);
        return false;
    default:
        return false;
    }
}

bool MultiplayerToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    switch (button)
    {
    case Button::Touchpad:
        // Not consumed: the radial menu chooses its direction on the same release.
        if (m_isDefaultLayout)
            LayOutMute();
        return false;
    case Button::Trigger:
    {
        // The local emitter is cleared only when it is this hand's, but the room is told of the
        // release in either case.
        if (IsOwnEmitter())
            Show()->SetConfettiEmitter(nullptr);
        MultiplayerClient* client = Client();
        if (client && client->IsActiveState())
            client->UpdateConfetti({0.0, GetOwner()->IsPrimary()});
        return true;
    }
    default:
        return false;
    }
}

// [SECTION] Radial and prompt actions

void MultiplayerToolLogic::OnNextSlide()
{
    ToolServices* core = GetCore();
    // The podium is switched to showing slides before the step is made, and only when it is in
    // another mode.
    if (Podium* podium = core ? core->GetPodium() : nullptr; podium && podium->GetMode() != k_podiumRecorderMode)
        podium->SetMode(k_podiumRecorderMode);
    if (IRoomShowControls* show = Show())
        show->ShowNextSlide();
    // Forgetting the declined card means that it prompts again when the user comes back to it.
    m_declinedCardPath.clear();
    m_isDirty = true;
    // Lets the next Update look at the slide reached: a card prompts, while any other slide brings
    // the default layout back.
    m_isDefaultLayout = false;
}

void MultiplayerToolLogic::OnPreviousSlide()
{
    ToolServices* core = GetCore();
    if (Podium* podium = core ? core->GetPodium() : nullptr; podium && podium->GetMode() != k_podiumRecorderMode)
        podium->SetMode(k_podiumRecorderMode);
    if (IRoomShowControls* show = Show())
        show->ShowPreviousSlide();
    m_declinedCardPath.clear();
    m_isDirty = true;
    m_isDefaultLayout = false;
}

void MultiplayerToolLogic::OnPartyMode()
{
    MultiplayerClient* client = Client();
    IRoomShowControls* show = Show();
    if (client && client->IsActiveState())
    {
        // In an active room the party is announced with the client's time. Confetti is shot
        // directly from here only while a narration is being recorded, or when there is no active
        // room.
        client->UpdatePartyMode(client->GetTime());
        ToolServices* core = GetCore();
        const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
        if (show && narration && narration->GetState() == NarrationPlayer::Recording)
            show->ShootConfetti();
    }
    else if (show)
        show->ShootConfetti();
}

void MultiplayerToolLogic::OnToggleMute()
{
    MultiplayerClient* client = Client();
    if (!client)
        return;
    client->SetIsMuted(!client->GetIsMuted());
    // Both hands' pages of this tool colour their mute icon from the client's state, and do so
    // again when their flag is set.
    client->SetAreMenusDirty({true, true});
    // The radial release that chose this came after this component's own release handling.
    if (m_isDefaultLayout)
        LayOutMute();
}

void MultiplayerToolLogic::OnLaunchCard()
{
    m_isDirty = true;
    m_declinedCardPath.clear();
    // Read again at the moment of the answer, since the show may have moved on while the prompt
    // was open; a slide that is no longer a card launches nothing.
    const std::string card = CurrentCardPath();
    if (!card.empty())
    {
        Show()->LaunchCard(card);
        m_isDefaultLayout = false;
    }
}

void MultiplayerToolLogic::OnDeclineCard()
{
    m_isDirty = true;
    // Makes the next Update lay out party mode and mute instead of asking again.
    m_isDefaultLayout = true;
    // Stored for the comparison in the touchpad press. An empty path, when no slide is shown,
    // matches nothing there, because an empty card path is ruled out first.
    m_declinedCardPath = CurrentSlidePath();
}
