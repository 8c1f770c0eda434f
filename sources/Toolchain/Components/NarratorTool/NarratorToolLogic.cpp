/*
 * Turns the narration player's state into radial buttons and controller drawings, and passes
 * button presses back to the player, the presentation manager or the podium. LoadParameters must
 * run first, since it loads the icons and builds the callbacks that the layout methods hand to the
 * radial menu. Update then reads the state once a frame, draws, sets default buttons and lets a
 * switch override them. The handlers look the player up again at each press and test its state
 * where it matters, because a button can still carry a callback from an earlier layout. The slide
 * stepper is the one piece of state shared by all instances.
 */
#include "Toolchain/Components/NarratorTool/NarratorToolLogic.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "Audio/AudioScene.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/Podium.h"
#include "Media/Presentations/PresentationManager.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/NarratorTool/NarratorToolMenuHandler.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolServices.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
// A missing core or key frame manager counts as not capturing, so callers need no check of their
// own. Update uses the answer to leave out the drawings, OnFastForward to ignore the button.
bool NarratorCapturing(const ToolServices* core)
{
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    return keyFrames && keyFrames->GetIsCapturing();
}
} // namespace

NarratorToolLogic::NarratorToolLogic(Tool* owner) : ToolComponent(owner) {}

NarratorToolLogic::~NarratorToolLogic() = default;

namespace
{
// The stepper lives in a function-local static, so it is constructed on first use and can be
// installed before any tool exists. Both hands' tools share it.
std::function<void(ToolServices*, bool)>& NarratorSlideStepper()
{
    static std::function<void(ToolServices*, bool)> stepper;
    return stepper;
}
} // namespace

ToolServices* NarratorToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

NarrationPlayer* NarratorToolLogic::Player() const
{
    const ToolServices* core = GetCore();
    return core ? core->GetNarrationPlayer() : nullptr;
}

// Minutes are the whole seconds divided by 60 and the rest is padded to two digits: 75.9 s of 3600
// s gives 1:15 and 60:00.
std::string NarratorToolLogic::FormatTimes(float elapsedSeconds, float durationSeconds)
{
    // Whole seconds, truncated; negative or not-a-number times read as 0.
    const auto whole = [](float seconds) { return seconds > 0.0f ? unsigned(seconds) : 0u; };
    const unsigned e = whole(elapsedSeconds), d = whole(durationSeconds);
    char text[96];
    std::snprintf(text, sizeof text, "<c#aaaaaaff>%u:%02u</c> <b>/ %u:%02u</b>", e / 60, e % 60, d / 60, d % 60);
    return text;
}

// The callbacks are built once and kept in members, so that the layouts can assign them again each
// frame without making new ones. They hold a plain this and must not be called after the component
// is gone.
void NarratorToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_playIcon = textures.GetTexture("playIcon.pvr", true);
    m_pauseIcon = textures.GetTexture("pauseIcon.pvr", true);
    m_captureIcon = textures.GetTexture("captureIcon.pvr", true);
    m_stopIcon = textures.GetTexture("stopIcon.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_onPlay = [this] { OnPlay(); };
    m_onPause = [this] { OnPause(); };
    m_onRecord = [this] { OnRecord(); };
    m_onStop = [this] { OnStop(); };
    m_onFastForward = [this] { OnFastForward(); };
    m_onNextSlide = [this] { OnNextSlide(); };
    m_onPreviousSlide = [this] { OnPreviousSlide(); };
    // The slide buttons need the icons and callbacks set above, so this comes last. Up and Down
    // stay unset until the first Update, as they depend on the player's state.
    SetSlideLayout();
}

// [SECTION] Layouts

void NarratorToolLogic::SetPlayButton(bool enabled, bool showPlay)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    // Icon, callback and label are cleared together, so that nothing of an earlier state remains
    // on the button. showPlay has no effect in this case.
    if (!enabled)
    {
        radial->SetButtonIcon(RadialUp, nullptr);
        radial->SetButtonCallback(RadialUp, RadialActivate, {});
        radial->SetButtonLabel(RadialUp, "");
        return;
    }
    radial->SetButtonIcon(RadialUp, showPlay ? m_playIcon : m_pauseIcon);
    radial->SetButtonCallback(RadialUp, RadialActivate, showPlay ? m_onPlay : m_onPause);
    radial->SetButtonLabel(RadialUp, showPlay ? "Play" : "Pause");
}

// Works as SetPlayButton does, for the Down button: showRecord chooses between starting a
// recording and stopping whatever runs, and is ignored when the button is disabled.
void NarratorToolLogic::SetRecordButton(bool enabled, bool showRecord)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    if (!enabled)
    {
        radial->SetButtonIcon(RadialDown, nullptr);
        radial->SetButtonCallback(RadialDown, RadialActivate, {});
        radial->SetButtonLabel(RadialDown, "");
        return;
    }
    radial->SetButtonIcon(RadialDown, showRecord ? m_captureIcon : m_stopIcon);
    radial->SetButtonCallback(RadialDown, RadialActivate, showRecord ? m_onRecord : m_onStop);
    radial->SetButtonLabel(RadialDown, showRecord ? "Record" : "Stop");
}

// Binds just the activations of Left and Right. A hold callback set by SetFastForwardLayout stays
// in place.
void NarratorToolLogic::SetSlideLayout()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonIcon(RadialLeft, m_previousIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate, m_onPreviousSlide);
    radial->SetButtonLabel(RadialLeft, "Previous Slide");
    radial->SetButtonIcon(RadialRight, m_nextIcon);
    radial->SetButtonCallback(RadialRight, RadialActivate, m_onNextSlide);
    radial->SetButtonLabel(RadialRight, "Next Slide");
}

void NarratorToolLogic::SetFastForwardLayout()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    // The activations stay the slide handlers, which do nothing while playing; the held fast forward is not
    // unbound by the other layouts, and it does nothing once nothing plays.
    radial->SetButtonIcon(RadialLeft, nullptr);
    radial->SetButtonCallback(RadialLeft, RadialHold, {});
    radial->SetButtonLabel(RadialLeft, "");
    radial->SetButtonIcon(RadialRight, m_nextIcon);
    radial->SetButtonCallback(RadialRight, RadialHold, m_onFastForward);
    radial->SetButtonLabel(RadialRight, "Fast Forward");
}

// [SECTION] Frame

void NarratorToolLogic::Draw(float dt, int32_t state)
{
    // Core is used here without a check: Update, the caller, has already returned if the core or
    // the player is missing. The renderer and the controller can still be absent, and then nothing
    // is drawn.
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core->GetGeometryRenderer();
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!renderer || !controller)
        return;
    const glm::vec3 tip = GetPointerTip(controller);
    const QV::VRWorldTransform* world = core->GetVRWorldTransform();
    // The controller's transform is taken into the world, and the first three columns of the
    // product are its x, y and z axes there. Everything below is placed from the tip along these
    // axes, so it turns with the hand.
    const glm::mat4 m = (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
    const glm::vec3 x(m[0]), y(m[1]), z(m[2]);

    const MultiplayerClient* client = core->GetMultiplayerClient();
    // Without a multiplayer client nobody can be muted, so the meter is shown.
    if (!client || !client->GetIsMuted())
    {
        const AudioScene* audio = core->GetAudioScene();
        // The floor of 1 keeps short bars visible in silence. With an amplitude of 1000 the middle
        // bar is 1000 * 0.00005 + 0.001 = 0.051 long; with 4000 it would be 0.201 and is cut to
        // 0.1.
        const float amplitude = std::max(audio ? float(audio->GetCaptureAmplitude()) : 0.0f, 1.0f);
        for (int i = 0; i < 5; ++i)
        {
            const float length = std::min(amplitude * k_meterWeights[i] + 0.001f, k_meterLongest);
            // Subtracting 2 centres the five bars on the tip: their offsets are -0.05, -0.025, 0,
            // 0.025 and 0.05 along x.
            const glm::vec3 base = tip + k_meterSpacing * float(i - 2) * x;
            renderer->AddVertex(base, 0.01f, 200, 0, 0, 255);
            renderer->AddVertex(base - length * z, 0.01f, 0, 200, 0, 255);
            renderer->EndLines();
        }
    }

    const bool primary = GetOwner()->IsPrimary();
    const VirtualDisplay* display = core->GetVirtualDisplay();
    // The times appear only while something plays or is paused, on a device that uses the virtual
    // display, and while this hand's own view is visible.
    if ((state == NarrationPlayer::Playing || state == NarrationPlayer::Paused) &&
        DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(core)) && display &&
        display->IsViewVisible(primary ? RadialMenuBase::k_primaryView : RadialMenuBase::k_secondaryView))
    {
        const PresentationManager* presentations = core->GetPresentationManager();
        const NarrationPlayer* player = Player();
        // Elapsed time and duration must come from the same source. In this state the presentation
        // manager supplies both, otherwise the player does.
        const bool presenting = presentations && presentations->GetState() == 1;
        const float elapsed = presenting ? presentations->GetElapsedSeconds() : float(player->GetElapsedSeconds());
        const float duration =
            presenting ? presentations->GetCurrentPlayingPresentationDuration() : player->GetPlayingNarrationDuration();
        const std::string text = FormatTimes(elapsed, duration);
        TextEngine* engine = TextEngine::GetInstance();
        const int style = engine->GetStyleIndex("Large");
        // The size is measured before the texture is requested, because it goes into that request
        // and also anchors the billboard: a label of 200 by 40 is held at 100, 20, its centre.
        glm::ivec2 size;
        {
            const ScopedTextDPI labelDPI(*engine, glm::ivec2(72)); // the label texture's
            size = engine->MeasureText(text, style);
        }
        LabelTextureFactory* labels = core->GetLabelTextureFactory();
        const std::shared_ptr<QV::Texture> texture =
            labels ? labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, &size,
                                             true)
                   : nullptr;
        if (texture)
        {
            renderer->AddVertex(tip + 0.075f * y + 0.01f * z, 0.00025f, 255, 255, 255, 255);
            renderer->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
            renderer->EndBillboards();
        }
    }

    if (state == NarrationPlayer::Recording)
    {
        m_blinkTime += dt;
        // A time that is not a number would stay so whatever is added to it, and at the largest
        // float the dot would stop blinking, so both start again from 0.
        if (m_blinkTime == std::numeric_limits<float>::max() || std::isnan(m_blinkTime))
            m_blinkTime = 0.0f;
        // The absolute sine makes the dot swell and fade once for every pi of accumulated dt: red
        // is 0 at time 0, 255 at pi / 2 and 0 again at pi.
        const int red = int(std::abs(std::sin(m_blinkTime)) * 255.0f);
        renderer->AddVertex(tip - 0.1f * x - 0.005f * z, 0.01f, red, 0, 0, 255);
        renderer->EndPoints();
    }
}

void NarratorToolLogic::Update(float dt)
{
    ToolServices* core = GetCore();
    NarrationPlayer* player = Player();
    if (!core || !player)
        return;
    // The drawing and the layout use this one reading, so they agree with each other within the
    // frame.
    const int32_t state = player->GetState();
    if (!NarratorCapturing(core))
        Draw(dt, state);

    // Play and Record are the defaults, and the switch below changes only what differs. A state
    // that sets neither button, such as AwaitingSave, therefore ends up with these two.
    SetPlayButton(true, true);
    SetRecordButton(true, true);

    const bool primary = GetOwner()->IsPrimary();
    if (GetOwner()->GetController())
    {
        // The pair holds one request per hand, the first for the primary. Only this hand's request
        // is carried out and cleared; the other's is written back as it was read. Without a
        // controller the request stays pending.
        std::pair<bool, bool> hide = player->GetHidePrompt();
        bool& mine = primary ? hide.first : hide.second;
        if (mine)
            if (VirtualDisplay* display = core->GetVirtualDisplay())
                display->SetViewVisible(primary ? RadialMenuBase::k_primaryView : RadialMenuBase::k_secondaryView,
                                        false);
        mine = false;
        player->SetHidePrompt(hide);
    }

    switch (state)
    {
    case NarrationPlayer::Idle:
        // With no name highlighted there is nothing to play, so the button is emptied.
        if (player->GetNameHighlightedInToolMenus().empty())
            SetPlayButton(false, true);
        SetSlideLayout();
        break;
    case NarrationPlayer::Recording:
        // A recording can only be stopped, not paused, so Up is emptied and Down becomes Stop.
        SetPlayButton(false, true);
        SetRecordButton(true, false);
        SetSlideLayout();
        break;
    case NarrationPlayer::Playing:
        SetPlayButton(true, false);
        SetRecordButton(true, false);
        SetFastForwardLayout();
        break;
    // Up keeps the default Play, which OnPlay treats as resume in this state.
    case NarrationPlayer::Paused:
        SetRecordButton(true, false);
        SetSlideLayout();
        break;
    // The menu is published only on entering this state, after the default buttons were set above.
    // The initial previous state of -1 means that a first frame already in this state counts as
    // entering it.
    case NarrationPlayer::AwaitingSave:
        // The save question: the menu is shown again once, so that it no longer offers stop and pause.
        if (m_previousState != NarrationPlayer::AwaitingSave)
            if (RadialMenuComponent* radial = GetOwner()->GetRadialMenu())
                radial->PublishRadialMenu(primary);
        break;
    default:
        Print(2, "Unhandled state in NarrationToolLogic::Update()");
        PrintFunc("File:%s\nline:%d\n", "sources/Toolchain/Components/NarratorTool/NarratorToolLogic", __LINE__);
        break;
    }
    m_previousState = player->GetState();
}

// [SECTION] Handlers

void NarratorToolLogic::OnPlay()
{
    NarrationPlayer* player = Player();
    if (!player)
        return;
    // Resuming comes before any look at the selection, so a name highlighted during the pause does
    // not change what continues.
    if (player->GetState() == NarrationPlayer::Paused)
    {
        player->ResumePlaying();
        return;
    }
    const std::string name = player->GetNameHighlightedInToolMenus();
    // The highlighted name alone does not tell a presentation from a narration; the selection's
    // flag does. Without a presentation manager a highlighted presentation is not played.
    if (player->GetToolMenuSelection().presentation)
    {
        if (PresentationManager* presentations = GetCore() ? GetCore()->GetPresentationManager() : nullptr)
            presentations->PlayPresentation(name, 0);
        return;
    }
    player->Play(name);
}

void NarratorToolLogic::OnPause()
{
    if (NarrationPlayer* player = Player())
        player->PausePlaying();
}

void NarratorToolLogic::OnRecord()
{
    NarrationPlayer* player = Player();
    const ToolServices* core = GetCore();
    if (!player || !core)
        return;
    // The test is made at the press, not in the layout: in a room the button still reads Record
    // but does nothing.
    if (const MultiplayerClient* client = core->GetMultiplayerClient())
        if (client->GetState() == MultiplayerClient::Connected || client->GetState() == MultiplayerClient::Paused)
            return;
    player->RecordWithCountdown(player->GetNewRecordingName());
}

void NarratorToolLogic::OnStop()
{
    NarrationPlayer* player = Player();
    if (!player)
        return;
    // Down reads Stop in three states. A recording ends in one way, playing or paused narrations
    // in another, and in the remaining states a press is ignored.
    const int32_t state = player->GetState();
    if (state == NarrationPlayer::Recording)
        player->StopRecording();
    else if (state == NarrationPlayer::Playing || state == NarrationPlayer::Paused)
        player->StopPlaying();
}

void NarratorToolLogic::OnFastForward()
{
    NarrationPlayer* player = Player();
    if (!player || NarratorCapturing(GetCore()))
        return;
    // Bound to holding Right. The multiplier of 3 is handed to the player on each call, together
    // with the mark that the button is pressed.
    player->SetNextTimeMultiplier(k_fastForwardMultiplier);
    player->SetFastForwardPressed(true);
}

void NarratorToolLogic::ShowSlide(bool next)
{
    NarrationPlayer* player = Player();
    // Slide callbacks stay bound to Left and Right under the fast forward layout, and this test
    // keeps them without effect while a narration plays.
    if (!player || player->GetState() == NarrationPlayer::Playing)
        return;
    Podium* podium = GetCore()->GetPodium();
    // The podium is switched before the stepper runs, so that the stepper finds it in this mode.
    // It is left alone when it is there already.
    if (podium && podium->GetMode() != 1)
        podium->SetMode(1);
    if (const std::function<void(ToolServices*, bool)>& stepper = NarratorSlideStepper())
        stepper(GetCore(), next);
}

// A new stepper replaces the earlier one for both hands, and an empty function removes it.
// Whatever the stepper captures has to live until then.
void NarratorToolLogic::SetSlideStepper(std::function<void(ToolServices*, bool)> stepper)
{
    NarratorSlideStepper() = std::move(stepper);
}

void NarratorToolLogic::OnNextSlide() { ShowSlide(true); }

void NarratorToolLogic::OnPreviousSlide() { ShowSlide(false); }
