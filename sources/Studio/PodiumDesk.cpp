/*
 * Runs the presenter's desk: a ring, buttons on an arc and three draggable handles, placed from
 * the viewer's head and gaze. The constructor builds the buttons, binds their actions and
 * registers their points in the object scene, so that a grab acts on the player, the preview or
 * the studio controls. Each Update picks what the current mode shows, and Layout turns that into
 * places, labels, colours and recorded button instances. Draw later renders the ring and those
 * instances. The steps share m_position, m_forward and the podium handle, so their order within a
 * frame matters.
 */
#include "Studio/PodiumDesk.h"

#include <algorithm>
#include <cmath>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "DeviceSelector/VRSelector.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationManager.h"
#include "Scene/Projects/BaseProject.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Studio/PodiumLayout.h"
#include "Studio/Preview.h"
#include "Studio/StudioServices.h"
#include "Toolchain/Components/DroneDirectorTool/StudioCameraControls.h"
#include "Interface/VirtualDisplay/FlipMenu.h"

namespace
{
constexpr const char* k_group = "Default";
constexpr const char* k_ringFile = "models/Podium/HalfSquareTorus.bdae";
constexpr const char* k_buttonFile = "models/Podium/Button.bdae";
// The knob of the button model, coloured per button; its other parts ("Cylinder", "Cylinder.001") are white.
constexpr const char* k_knob = "Sphere";
constexpr float k_handleSphere = 0.03f;
// Passed to the narration player as its time multiplier while the fast forward button is held.
constexpr float k_fastForward = 3.0f;
const glm::ivec4 k_handleColour(80, 80, 210, 255);
} // namespace

const std::vector<std::string>& PodiumDesk::ButtonNames()
{
    // Each name here needs its entry in ConfigureButtons, which gives the button its place and
    // action. An entry there whose name is absent from this list would dereference a null button.
    static const std::vector<std::string> names = {"prevSlide",
                                                   "nextSlide",
                                                   "autoScroll",
                                                   "prevScript",
                                                   "nextScript",
                                                   "record",
                                                   "minimize",
                                                   "fullScript",
                                                   "toggleTeleprompter",
                                                   "toggleDroneCamera",
                                                   "toggleFixedPosition",
                                                   "resetPosition",
                                                   "showPreview",
                                                   "stateSwitch",
                                                   "togglePlay",
                                                   "stop",
                                                   "toggleFastForward",
                                                   "resetTeleprompterPosition"};
    return names;
}

PodiumDesk::PodiumDesk(StudioServices* core, Podium* podium, Links links)
    : m_core(core), m_podium(podium), m_links(std::move(links)),
      m_podiumHandle(std::make_shared<InteractivePoint>()), m_teleprompterHandle(std::make_shared<InteractivePoint>()),
      m_studioCameraHandle(std::make_shared<InteractivePoint>())
{
    // x is the distance ahead of the head and y the height relative to it; Layout applies it and a
    // drag of the podium handle rewrites it. The destructor stores it again.
    m_offset = ConfigManager::GetVec2Variable("podiumOffset");
    if (core && core->HasGraphics())
    {
        QV::ModelLoader loader;
        loader.SetMaterialFactory(core->GetMaterialFactory());
        m_ring.reset(loader.Load(k_ringFile, false));
        m_buttonModel.reset(loader.Load(k_buttonFile, true));
        for (QV::SceneNode* node : {m_ring.get(), m_buttonModel.get()})
            if (node)
            {
                node->BuildMeshes(true);
                // Both models stay hidden until an Update finds a headset in use; Draw checks the
                // button model's flag.
                node->m_visible = false;
            }
        QV::TextureManager& textures = QV::TextureManager::GetInstance();
        m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
        m_nextIcon = textures.GetTexture("next_icon.pvr", true);
        LabelTextureFactory* factory = core->GetLabelTextureFactory();
        TextEngine* engine = TextEngine::GetInstance();
        if (factory && engine)
        {
            // The text engine is a shared instance, so its DPI is saved, set to 72 for measuring
            // and rendering, and restored afterwards. Measuring at another DPI than rendering
            // would give label sizes that do not fit the pictures.
            const glm::ivec2 dpi = engine->GetDPI();
            engine->SetDPI(72, 72);
            const int style = engine->GetStyleIndex("Medium");
            // DrawArcLabel finds its picture by the exact text, so a label drawn on the arc has to
            // be in this list; a text that is not here draws nothing.
            for (const char* text : {"Scripts", "Slides", "Move Teleprompter", "Move Studio Camera", "Move Podium"})
            {
                Label label;
                label.size = engine->MeasureText(text, style);
                label.texture =
                    factory->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f), style, &label.size, false);
                m_labels[text] = label;
            }
            engine->SetDPI(dpi.x, dpi.y);
        }
    }
    m_podiumHandle->SetRadius(0.03f);
    // The order is fixed: ConfigureButtons looks up the buttons that MakeButtons creates, and the
    // scene registration below needs their points.
    MakeButtons();
    ConfigureButtons();
    if (ObjectScene* scene = core ? core->GetObjectScene() : nullptr)
    {
        for (const auto& [name, button] : m_buttons)
            scene->AddObject(button->GetPoint(), k_group);
        for (const auto& handle : {m_podiumHandle, m_teleprompterHandle, m_studioCameraHandle})
            scene->AddObject(handle, k_group);
    }
    // Nothing is grabbable before the first shown update.
    for (const auto& handle : {m_podiumHandle, m_teleprompterHandle, m_studioCameraHandle})
        handle->m_enabled = false;
}

PodiumDesk::~PodiumDesk()
{
    ConfigManager::SetVec2Variable("podiumOffset", m_offset);
    // The button actions capture this desk, so their points leave the scene before the desk is
    // gone. The group has to be the one they were added under.
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
    {
        for (const auto& [name, button] : m_buttons)
            scene->RemoveObject(button->GetPoint(), k_group);
        for (const auto& handle : {m_podiumHandle, m_teleprompterHandle, m_studioCameraHandle})
            scene->RemoveObject(handle, k_group);
    }
}

PodiumButton* PodiumDesk::GetButton(const std::string& name) const
{
    const auto found = m_buttons.find(name);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

// Runs the action directly, without a controller and without looking at whether the button is
// shown or its point enabled. An unknown name or a button without an action does nothing.
void PodiumDesk::Press(const std::string& name)
{
    PodiumButton* button = GetButton(name);
    if (button && button->GetPoint()->m_grabCallback)
        button->GetPoint()->m_grabCallback();
}

// The matrix Layout gave the ring last, translation included; identity when no ring model was
// loaded. The buttons use the same rotation without the translation.
glm::mat4 PodiumDesk::GetRingFrame() const
{
    return m_ring ? m_ring->m_localMatrices.front() : glm::mat4(1.0f);
}

bool PodiumDesk::IsRingVisible() const
{
    return m_ring && m_ring->m_visible;
}

// ---- Buttons and their actions ------------------------------------------------------------------------------

void PodiumDesk::MakeButtons()
{
    // Without graphics the buttons get no label factory: they keep their texts but never have a
    // picture.
    LabelTextureFactory* labels = m_core && m_core->HasGraphics() ? m_core->GetLabelTextureFactory() : nullptr;
    for (const std::string& name : ButtonNames())
        m_buttons[name] = std::make_unique<PodiumButton>(labels);
}

void PodiumDesk::ConfigureButtons()
{
    struct Entry
    {
        const char* name;
        // The angle is in degrees on the desk's arc and the distance is measured from the desk's
        // centre. record and togglePlay share 90 degrees at 0.5, which works because the two are
        // shown in different modes.
        float angle, distance;
        const char* label;
        std::function<void()> action;
    };
    // The pointer is copied into the actions here, so it has to stay valid as long as the buttons
    // can be pressed, and a later change of the link would not reach them.
    IStudioCameraControls* studio = m_links.studio;
    const Entry entries[] = {
        {"prevSlide", 60, 0.6f, nullptr,
         [this]
         {
             if (Preview* preview = InstalledPreview())
                 preview->Previous();
         }},
        {"nextSlide", 50, 0.6f, nullptr,
         [this]
         {
             if (Preview* preview = InstalledPreview())
                 preview->Next();
         }},
        {"autoScroll", 125, 0.7f, "Auto Scroll OFF",
         [this, studio]
         {
             if (!studio)
                 return;
             studio->ToggleAutoScroll();
             GetButton("autoScroll")
                 ->SetLabel(studio->GetAutoScroll() ? "Auto Scroll ON" : "Auto Scroll OFF", "Medium");
         }},
        {"prevScript", 130, 0.6f, nullptr, [this] { StepScript(-1); }},
        {"nextScript", 120, 0.6f, nullptr, [this] { StepScript(1); }},
        {"record", 90, 0.5f, "Start Recording", [this] { Record(); }},
        {"minimize", 130, 0.5f, "Minimize Podium", [this] { Minimize(); }},
        {"fullScript", 120, 0.5f, "Display Full Script",
         [studio]
         {
             if (studio)
                 studio->SetShowFullScript(!studio->GetShowFullScript());
         }},
        {"toggleTeleprompter", 105, 0.6f, "Toggle Teleprompter",
         [studio]
         {
             if (studio)
                 studio->SetTeleprompterVisible(!studio->GetTeleprompterVisible());
         }},
        {"toggleDroneCamera", 105, 0.7f, "Toggle Studio Camera",
         [studio]
         {
             if (studio)
                 studio->SetDroneEnabled(!studio->GetIsDroneEnabled());
         }},
        // Setting the flag saves the configuration and runs its change listener.
        {"toggleFixedPosition", 50, 0.5f, "Toggle Fixed Location",
         []
         {
             ConfigManager::SetBoolVariable("toggleFixedLocation",
                                            !ConfigManager::GetBoolVariable("toggleFixedLocation"));
         }},
        {"resetPosition", 0, 0.0f, "Reset Podium Position", [this] { ResetPosition(); }},
        {"showPreview", 65, 0.5f, "Show Slides", [this] { ShowPreview(); }},
        {"stateSwitch", 90, 0.7f, "Current Mode: Recorder", [this] { StateSwitch(); }},
        {"togglePlay", 90, 0.5f, "Paused", [this] { Play(); }},
        {"stop", 105, 0.5f, "Stop", [this] { Stop(); }},
        // Held, not pressed: the update fast-forwards while it is held.
        {"toggleFastForward", 80, 0.5f, "Fast Forward", [] {}},
        {"resetTeleprompterPosition", 70, 0.7f, "Reset Teleprompter", [this] { ResetTeleprompterPosition(); }},
    };
    for (const Entry& entry : entries)
    {
        PodiumButton* button = GetButton(entry.name);
        button->m_placement = glm::vec3(entry.angle, entry.distance, 0.0f);
        // The four step buttons have no text of their own; Layout draws icons and the shared
        // "Scripts" and "Slides" labels above them instead.
        if (entry.label)
        {
            button->m_hasLabel = true;
            button->SetLabel(entry.label, std::string(entry.name) == "resetPosition" ? "ControllerLabel" : "Medium");
        }
        button->SetCallback(entry.action);
    }
    // This button follows the hand rather than the arc: Layout writes its absolute place and frame
    // each time, so the zero angle and distance from its entry are not used. It is drawn as a
    // small sphere instead of a model.
    PodiumButton* reset = GetButton("resetPosition");
    reset->m_absolute = true;
    reset->m_useModel = false;
    reset->m_sphereSize = 0.015f;
}

// Asked for afresh at each use, because ModeChanged can install another preview; the slide buttons
// thus act on the one installed at the moment of the press.
Preview* PodiumDesk::InstalledPreview() const
{
    return m_links.getPreview ? m_links.getPreview() : nullptr;
}

void PodiumDesk::SetPreviewActive(bool active)
{
    if (Preview* preview = InstalledPreview())
        preview->SetIsActive(active);
}

// The head in room coordinates, or the origin when there is no world transform, so that callers
// need no test of their own.
glm::vec3 PodiumDesk::HeadPosition() const
{
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    return world ? world->TransformStoredPoint() : glm::vec3(0.0f);
}

// Scripts step through the library's names in order, wrapping; a current name outside the list (compared exactly)
// moves nothing, and stepping back from a scroll at its end only rewinds the scroll.
void PodiumDesk::StepScript(int step)
{
    IStudioCameraControls* studio = m_links.studio;
    if (!studio)
        return;
    const std::vector<std::string> names = studio->GetScriptNames();
    const auto found = std::find(names.begin(), names.end(), studio->GetCurrentScriptName());
    if (found == names.end())
        return;
    // At the end of a scroll the first step back returns to the top of the same script, and the
    // next one goes to the previous script.
    if (step < 0 && studio->IsScrollAtEnd())
    {
        studio->ResetScroll();
        return;
    }
    // Signed arithmetic and the added count keep a step back from going negative: with 3 names,
    // index 0 and step -1 give (0 - 1 + 3) % 3 = 2, and index 2 with step 1 gives 6 % 3 = 0. An
    // empty list has already returned, so the count is not zero.
    const long count = long(names.size());
    const long index = ((found - names.begin()) + step % count + count) % count;
    studio->SetScript(names[size_t(index)]);
}

void PodiumDesk::Record()
{
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    if (!player)
        return;
    // The running recording is handled first, so it can still be stopped while the room connection
    // below would refuse a new one.
    const int32_t state = player->GetState();
    if (state == NarrationPlayer::Recording)
    {
        player->StopRecording();
        return;
    }
    // The last take must be saved or deleted before another may start, so the press only shows the
    // reminder.
    if (state == NarrationPlayer::AwaitingSave)
    {
        if (m_links.showMessage)
            m_links.showMessage("Select \"Save\" or \"Delete\"", 2000);
        return;
    }
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    // The zero state merely fills the variable when there is no client; the test below checks the
    // client first and never relies on it.
    const MultiplayerClient::State room = client ? client->GetState() : MultiplayerClient::State(0);
    if (client && (room == MultiplayerClient::Connected || room == MultiplayerClient::Paused))
        return;
    IStudioCameraControls* studio = m_links.studio;
    // The name comes from the script on a visible teleprompter, otherwise from the open project,
    // otherwise from a time stamp. A visible teleprompter with no scripts falls through to the
    // project.
    std::string name;
    if (studio && studio->GetTeleprompterVisible() && !studio->GetScriptNames().empty())
        name = studio->GetCurrentScriptName();
    else if (const BaseProject* project = m_core->GetProject())
        name = project->GetProjectName();
    else
        name = NarrationPlayer::GetTimeStampFilename();
    player->RecordWithCountdown(name);
}

void PodiumDesk::Minimize()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    // The arc, the preview and the menu entry follow the podium's flag so that they agree with it.
    // Once the podium is hidden, the next Update also disables this button's point, so a grab
    // cannot bring the desk back.
    const bool visible = !m_podium->GetIsVisible();
    m_podium->SetIsVisible(visible);
    if (ImageArc* arc = m_core ? m_core->GetImageArc() : nullptr)
        arc->SetEnabled(visible);
    SetPreviewActive(visible);
    if (FlipMenu* flip = m_core ? m_core->GetFlipMenu() : nullptr)
        flip->SetItemState("Podium", visible);
}

void PodiumDesk::ResetPosition()
{
    // The offset is along the room's axes, not the gaze: a head at (1, 2, 1.7) puts the desk at
    // (1, 2.5, 1.55). Moving the handle as well is what makes it last, since a fixed desk takes
    // its position from the handle in Layout.
    const glm::vec3 head = HeadPosition();
    m_position = glm::vec3(head.x, head.y + 0.5f, head.z - 0.15f);
    m_podiumHandle->SetPositionAndRotation(m_position, glm::mat4(1.0f));
}

void PodiumDesk::ShowPreview()
{
    m_showSlides = !m_showSlides;
    if (ImageArc* arc = m_core ? m_core->GetImageArc() : nullptr)
        arc->SetEnabled(m_showSlides);
    SetPreviewActive(m_showSlides);
    // Kind 0 panels belong to recorder mode and kind 1 to viewer mode, the same pairing as in
    // ModeChanged; the two have to stay in agreement.
    if (ImageRender* panels = m_core ? m_core->GetImageRender() : nullptr)
        panels->SetKindVisible(m_podium->GetMode() == Podium::k_recorderMode ? 0 : 1, m_showSlides);
}

// Leaving recorder mode is always allowed, but returning to it needs an idle player. A paused or
// playing narration, or no player at all, keeps the desk in viewer mode.
void PodiumDesk::StateSwitch()
{
    if (m_podium->GetMode() == Podium::k_recorderMode)
    {
        m_podium->SetMode(Podium::k_viewerMode);
        return;
    }
    const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    if (player && player->GetState() == NarrationPlayer::Idle)
        m_podium->SetMode(Podium::k_recorderMode);
}

void PodiumDesk::Play()
{
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    if (!player)
        return;
    // One button covers three cases: it resumes, pauses, or from idle starts the last name in the
    // library's list. An empty library, or any other state such as recording, leaves the player
    // alone.
    switch (player->GetState())
    {
    case NarrationPlayer::Paused: player->ResumePlaying(); break;
    case NarrationPlayer::Playing: player->PausePlaying(); break;
    case NarrationPlayer::Idle:
        if (const NarrationLibrary* library = player->GetLibrary())
            if (const std::vector<std::string> names = library->GetFileNames(); !names.empty())
                player->Play(names.back());
        break;
    default: break;
    }
}

void PodiumDesk::Stop()
{
    if (NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr)
        player->StopPlaying();
    // Stopping the narration is not enough when a presentation is running it, so the presentation
    // is stopped as well, but only in its state 1.
    if (PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
        presentations && presentations->GetState() == 1)
        presentations->StopPlaying(false);
}

void PodiumDesk::ResetTeleprompterPosition()
{
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!m_links.studio || !world)
        return;
    // The matrix's third column may carry scale, so it is normalised: the teleprompter lands
    // exactly one unit from the head, against that axis. A zero column has no direction and must
    // not be divided by, hence the return.
    const glm::vec3 axis(world->GetMatrix()[2]);
    const float length = glm::length(axis);
    if (length <= 0.0f)
        return;
    m_links.studio->SetTeleprompterPosition(HeadPosition() - axis / length);
}

// ---- Modes and hiding ---------------------------------------------------------------------------------------

void PodiumDesk::ModeChanged(int mode)
{
    // Any other mode value leaves the preview, the panels and the arc as they were.
    if (mode != Podium::k_recorderMode && mode != Podium::k_viewerMode)
        return;
    const bool recorder = mode == Podium::k_recorderMode;
    // Without a narrations' preview the viewer keeps the installed one, so that the room's slide steps (the
    // multiplayer tool's) still reach the slides.
    if (Preview* preview = recorder ? m_links.scenePreview : m_links.narrationPreview; preview && m_links.setPreview)
        m_links.setPreview(preview);
    if (ImageRender* panels = m_core ? m_core->GetImageRender() : nullptr)
    {
        panels->SetKindVisible(0, recorder);
        panels->SetKindVisible(1, !recorder);
    }
    // The arc now holds another set of panels, so the turn made for the previous set is dropped.
    if (ImageArc* arc = m_core ? m_core->GetImageArc() : nullptr)
        arc->ResetAngles();
}

void PodiumDesk::ShowButtons(bool shown)
{
    for (const auto& [name, button] : m_buttons)
        button->SetShown(shown);
}

// Takes the desk out of the room: models and handles off, buttons hidden, no instances left for
// Draw. Used both when the podium is invisible and when the player asks for the interfaces to
// hide.
void PodiumDesk::Hide()
{
    for (QV::SceneNode* node : {m_ring.get(), m_buttonModel.get()})
        if (node)
            node->m_visible = false;
    for (const auto& handle : {m_podiumHandle, m_teleprompterHandle, m_studioCameraHandle})
        handle->m_enabled = false;
    // Arc and preview follow the podium's own flag, not the hiding: when only the player asked for
    // it, the podium still counts as visible and both stay on.
    const bool visible = m_podium->GetIsVisible();
    if (ImageArc* arc = m_core ? m_core->GetImageArc() : nullptr)
        arc->SetEnabled(visible);
    SetPreviewActive(visible);
    ShowButtons(false);
    m_instances.clear();
}

// ---- The frame's step ---------------------------------------------------------------------------------------

glm::vec4 PodiumDesk::Colour(const char* name) const
{
    // White stands in when there is no GUI loader or it lacks the variable, so drawing needs no
    // special case.
    QV::GUILoader* gui = QV::GUILoader::GetInstance();
    return gui && gui->HasColorVariable(name) ? gui->GetColorVariable(name) : glm::vec4(1.0f);
}

bool PodiumDesk::HeadsetInUse() const
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    return selector && selector->ShouldUseVirtualDisplay();
}

// Gives every button its base colour for this frame. It has to run before Layout, which then
// overrides the buttons whose colour shows a state: record, togglePlay, autoScroll and
// toggleFastForward.
void PodiumDesk::Paint()
{
    const glm::vec4 malibu = Colour("Malibu"), cerise = Colour("Cerise"), yellowSea = Colour("YellowSea");
    for (const auto& [name, button] : m_buttons)
    {
        if (name == "showPreview" || name == "stop" || name == "prevSlide" || name == "prevScript")
            button->m_colour = cerise;
        else if (name == "nextSlide" || name == "nextScript")
            button->m_colour = malibu;
        else
            button->m_colour = yellowSea;
    }
}

// Tests run from strongest to weakest: hidden, frozen by a movie capture, no headset, and only
// then the full desk. The capture case returns before m_instances is cleared, which is why Draw
// can repeat the last desk.
void PodiumDesk::Update(float dt)
{
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    if (!m_podium->GetIsVisible() || (player && player->InterfacesShouldHide()))
    {
        Hide();
        return;
    }
    if (const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
        keyFrames && keyFrames->GetIsCapturing())
    {
        // A movie capture freezes the desk as it was last drawn.
        SetPreviewActive(false);
        return;
    }
    // Done before the mode is read below, so this same frame is already laid out for the viewer.
    if (player && player->GetState() == NarrationPlayer::Playing && m_podium->GetMode() != Podium::k_viewerMode)
        m_podium->SetMode(Podium::k_viewerMode);

    Paint();
    const bool shown = HeadsetInUse();
    for (QV::SceneNode* node : {m_ring.get(), m_buttonModel.get()})
        if (node)
            node->m_visible = shown;
    m_podiumHandle->m_enabled = shown;
    SetPreviewActive(shown);
    m_teleprompterHandle->m_enabled = false;
    m_studioCameraHandle->m_enabled = false;
    // Everything is switched off first and then switched on by mode, so a button left out of the
    // lists below cannot linger from the previous mode.
    ShowButtons(false);
    m_instances.clear();
    // Without a headset nothing of the desk is shown, so none of its buttons may be pressed either.
    if (!shown)
        return;

    for (const char* name : {"toggleFixedPosition", "showPreview", "stateSwitch", "minimize", "resetPosition"})
        GetButton(name)->SetShown(true);
    // These values are written every frame and so win over the button's entry in ConfigureButtons;
    // a new place or label has to be changed here too. The same holds for stateSwitch's place.
    PodiumButton* minimize = GetButton("minimize");
    minimize->m_useModel = true;
    minimize->SetLabel("Minimize Podium", "Medium");
    minimize->m_colour = Colour("YellowSea");
    minimize->m_placement = glm::vec3(130.0f, 0.5f, 0.0f);

    const int mode = m_podium->GetMode();
    PodiumButton* stateSwitch = GetButton("stateSwitch");
    PodiumButton* showPreview = GetButton("showPreview");
    if (mode == Podium::k_viewerMode)
    {
        stateSwitch->m_placement = glm::vec3(90.0f, 0.7f, 0.0f);
        stateSwitch->SetLabel("Current Mode: Viewer", "Medium");
        // The button names what it toggles: scene panels in viewer mode, slides in recorder mode.
        showPreview->SetLabel("Show Scenes", "Medium");
        for (const char* name : {"togglePlay", "toggleFastForward", "stop"})
            GetButton(name)->SetShown(true);
    }
    else if (mode == Podium::k_recorderMode)
    {
        stateSwitch->m_placement = glm::vec3(90.0f, 0.7f, 0.0f);
        stateSwitch->SetLabel("Current Mode: Recorder", "Medium");
        showPreview->SetLabel("Show Slides", "Medium");
        for (const char* name : {"toggleDroneCamera", "toggleTeleprompter", "prevSlide", "nextSlide", "autoScroll",
                                 "prevScript", "nextScript", "fullScript", "record"})
            GetButton(name)->SetShown(true);
        // These two handles can be grabbed in recorder mode only; MoveHandle places them when
        // their object is in use.
        m_teleprompterHandle->m_enabled = true;
        m_studioCameraHandle->m_enabled = true;
    }

    Layout(dt);
}

// The rotation used for icons, labels and handles on the arc. A fixed desk takes it from the
// podium handle, a following one from the smoothed directions, with zero vectors passed through
// instead of being normalised.
glm::mat4 PodiumDesk::ArcFrame() const
{
    if (ConfigManager::GetBoolVariable("toggleFixedLocation"))
        return WithoutTranslation(m_podiumHandle->m_rotation);
    const glm::vec3 forward = glm::length(m_forward) > 0.0f ? glm::normalize(m_forward) : m_forward;
    const glm::vec3 right = glm::length(m_right) > 0.0f ? glm::normalize(m_right) : m_right;
    return PodiumLayout::Frame(right, forward, glm::vec3(0.0f));
}

// Places and draws the whole desk for this frame and returns false when there is no direction to
// place it by. The order counts: the handle's drag is read first, then the desk is placed, then
// the handle is put back on it, and the buttons are drawn last.
bool PodiumDesk::Layout(float dt)
{
    const QV::Camera* camera = m_core->GetCamera();
    const glm::vec3 gaze = PodiumLayout::FlatGaze(camera ? camera->GetDirection() : glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::vec3 head = HeadPosition();
    // The desk's direction moves towards the gaze depending on dt rather than taking it over, so
    // it trails the head's turns.
    m_forward = PodiumLayout::TurnTowards(m_forward, gaze, dt);
    // A zero vector cannot be normalised below, so nothing is laid out or drawn until a direction
    // exists.
    if (m_forward == glm::vec3(0.0f))
        return false;
    // Forward (0, 1, 0) crossed with up gives (1, 0, 0), so the desk's right is the viewer's
    // right.
    m_right = glm::normalize(glm::cross(m_forward, glm::vec3(0.0f, 0.0f, 1.0f)));
    // The drag is measured against the gaze itself, not the trailing m_forward. Without a flat
    // gaze the old offset stays.
    if (m_podiumHandle->m_held && gaze != glm::vec3(0.0f))
        m_offset = PodiumLayout::OffsetOfHandle(m_podiumHandle->m_position, head, gaze);
    // With the head at (0, 0, 1.7), forward (0, 1, 0) and an offset of (0.5, -0.4), the desk
    // stands at (0, 0.5, 1.3).
    m_position = head + m_forward * m_offset.x + glm::vec3(0.0f, 0.0f, m_offset.y);
    glm::mat4 frame = PodiumLayout::Frame(m_right, m_forward, m_position - glm::vec3(0.0f, 0.0f, 0.02f));

    const bool fixed = ConfigManager::GetBoolVariable("toggleFixedLocation");
    // Update has shown this button already; it stays only for a fixed desk, since a following one
    // is placed anew from the head each frame.
    GetButton("resetPosition")->SetShown(fixed);
    m_labelRotation = glm::mat4(1.0f);
    if (fixed)
    {
        // The exact origin counts as a handle that was never placed and takes the computed
        // position. Otherwise the handle decides, so a desk just switched to fixed stays where the
        // handle was last put.
        if (m_podiumHandle->m_position == glm::vec3(0.0f))
            m_podiumHandle->SetPositionAndRotation(m_position, glm::mat4(1.0f));
        else
            m_position = m_podiumHandle->m_position;
        const glm::mat4 rotation = WithoutTranslation(m_podiumHandle->m_rotation);
        frame = rotation;
        // The offset has w = 0, so it turns with the handle but is not translated; the position is
        // added separately.
        frame[3] = glm::vec4(m_position + glm::vec3(rotation * glm::vec4(0.0f, 0.05f, -0.02f, 0.0f)), 1.0f);
        m_labelRotation = rotation;
    }

    IGeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (const auto found = m_labels.find("Move Podium"); renderer && found != m_labels.end() && found->second.texture)
    {
        const Label& label = found->second;
        renderer->AddVertex(m_position + glm::vec3(m_labelRotation * glm::vec4(0.0f, 0.0f, 0.04f, 0.0f)), 0.0005f,
                            255, 255, 255, 255);
        renderer->SetLabelTexture(label.texture, label.size.x, label.size.y, label.size.x / 2, label.size.y / 2);
        renderer->EndBillboards();
    }

    if (m_ring)
    {
        m_ring->SetLocalMatrix(frame);
        m_ring->MarkDirty();
    }
    // The ring needed the position in its matrix, the buttons must not have it: PodiumButton::Draw
    // adds the frame's translation to the base point, and the desk's position would count twice.
    frame[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m_frame = frame;

    const int mode = m_podium->GetMode();
    if (mode == Podium::k_recorderMode)
    {
        // The angles repeat those of prevScript, prevSlide, nextScript and nextSlide in
        // ConfigureButtons, with each label midway between its pair: 125 between 130 and 120, 55
        // between 60 and 50. Moving a button means moving its icon and label too.
        DrawArcIcon(m_previousIcon, 130.0f, 0.6f);
        DrawArcIcon(m_previousIcon, 60.0f, 0.6f);
        DrawArcIcon(m_nextIcon, 120.0f, 0.6f);
        DrawArcIcon(m_nextIcon, 50.0f, 0.6f);
        DrawArcLabel("Scripts", 125.0f, 0.6f, 0.05f);
        DrawArcLabel("Slides", 55.0f, 0.6f, 0.05f);
    }

    if (m_showSlides)
        if (ImageArc* arc = m_core->GetImageArc())
        {
            const ImageRender* panels = m_core->GetImageRender();
            const size_t count = panels ? panels->GetVisiblePanels(false).size() : 0;
            // One slot per visible panel, but no more than five: 3 panels give 3 slots, 8 give 5.
            // Without an image render the count is 0.
            arc->SetSlotCount(int(std::min<size_t>(count, 5)));
            arc->SetCentre(m_position);
            arc->SetOrientation(frame);
            arc->SetRadius(0.6f);
        }

    NarrationPlayer* player = m_core->GetNarrationPlayer();
    // No player is treated as an idle one, so the labels read "Start Recording" and "Paused".
    const int32_t state = player ? player->GetState() : NarrationPlayer::Idle;
    const glm::vec4 malibu = Colour("Malibu"), cerise = Colour("Cerise");
    PodiumButton* record = GetButton("record");
    record->m_colour = state == NarrationPlayer::Recording ? malibu : cerise;
    PodiumButton* play = GetButton("togglePlay");
    play->m_colour = state == NarrationPlayer::Playing ? malibu : cerise;
    // Setting the label every frame is cheap, because SetLabel returns at once for an unchanged
    // text that has its picture.
    play->SetLabel(state == NarrationPlayer::Playing ? "Playing" : "Paused", "Medium");
    IStudioCameraControls* studio = m_links.studio;
    GetButton("autoScroll")->m_colour = studio && studio->GetAutoScroll() ? malibu : cerise;
    record->SetLabel(state == NarrationPlayer::Recording ? "Stop Recording" : "Start Recording", "Medium");

    for (const auto& [name, button] : m_buttons)
        button->m_frame = frame;

    const glm::mat4 hand = m_podium->GetHandTransform();
    // w = 1 includes the hand's translation, so this is a point in the room, slightly beside the
    // hand, as an absolute placement requires.
    m_podium->SetHandPosition(glm::vec3(hand * glm::vec4(0.1f, -0.01f, 0.05f, 1.0f)));
    PodiumButton* reset = GetButton("resetPosition");
    reset->m_placement = m_podium->GetHandPosition();
    // Must follow the loop above, which has just given this button the desk's frame like all the
    // others.
    reset->m_frame = hand;

    // A following desk pulls its handle back to the desk each frame, after the drag was turned
    // into m_offset. Doing this earlier would erase the drag before it is read.
    if (!fixed)
        m_podiumHandle->SetPositionAndRotation(m_position, glm::mat4(1.0f));
    DrawHandleSphere(m_podiumHandle->m_position);

    if (studio && studio->GetTeleprompterVisible())
        MoveHandle(
            m_teleprompterHandle, 75.0f, "Move Teleprompter", [studio] { return studio->GetTeleprompterPosition(); },
            [studio](const glm::vec3& p) { studio->SetTeleprompterPosition(p); }, dt);
    if (studio && studio->GetIsDroneEnabled() && mode != Podium::k_viewerMode)
        MoveHandle(
            m_studioCameraHandle, 90.0f, "Move Studio Camera",
            [studio] { return glm::vec3(studio->GetTransform()[3]); },
            [studio](const glm::vec3& p) { studio->SetDronePosition(p); }, dt);

    PodiumButton* fastForward = GetButton("toggleFastForward");
    if (fastForward->GetPoint()->m_held)
    {
        fastForward->m_colour = malibu;
        if (player)
        {
            // Requested again in each frame in which the button is held; this function sends the
            // player nothing on release.
            player->SetNextTimeMultiplier(k_fastForward);
            player->SetFastForwardPressed(true);
        }
    }
    else
        fastForward->m_colour = cerise;

    // Follows the teleprompter's visibility in both modes, unlike the mode lists in Update.
    GetButton("resetTeleprompterPosition")->SetShown(studio && studio->GetTeleprompterVisible());

    // Comes last because drawing uses the frames, places, colours and labels set above. Hidden
    // buttons return at once and add no instance.
    for (const auto& [name, button] : m_buttons)
        button->Draw(m_position, renderer, m_instances);
    return true;
}

// Works like a joystick: the handle's distance from its rest place on the arc sets the speed at
// which the object moves, through get and set. Released, the handle returns to rest and the object
// stays where it is.
void PodiumDesk::MoveHandle(const std::shared_ptr<InteractivePoint>& handle, float angle, const char* label,
                            const std::function<glm::vec3()>& get, const std::function<void(const glm::vec3&)>& set,
                            float dt)
{
    DrawArcLabel(label, angle, 0.6f, 0.15f);
    const glm::vec3 rest = PodiumLayout::ArcPoint(ArcFrame(), m_position, angle, 0.6f, 0.1f);
    if (handle->m_held)
    {
        // A handle held 0.2 from its rest place moves the object by 0.2 * dt each frame, so 0.002
        // at a dt of 0.01, for as long as it is held. The red line points the way the object
        // travels.
        const glm::vec3 delta = handle->m_position - rest;
        if (IGeometryRenderer* renderer = m_core->GetGeometryRenderer())
        {
            renderer->AddVertexRGB(handle->m_position, 0.0025f, 255, 0, 0);
            renderer->AddVertexRGB(handle->m_position + delta, 0.0025f, 255, 0, 0);
            renderer->EndLines();
        }
        set(get() + delta * dt);
        // Keeps the held position but drops any rotation the grab gave the handle.
        handle->SetPositionAndRotation(handle->m_position, glm::mat4(1.0f));
    }
    else
        handle->SetPositionAndRotation(rest, glm::mat4(1.0f));
    DrawHandleSphere(handle->m_position);
}

void PodiumDesk::DrawHandleSphere(const glm::vec3& at)
{
    if (IGeometryRenderer* renderer = m_core->GetGeometryRenderer())
    {
        renderer->AddVertex(at, k_handleSphere, k_handleColour.r, k_handleColour.g, k_handleColour.b,
                            k_handleColour.a);
        renderer->EndSpheres();
    }
}

void PodiumDesk::DrawArcIcon(const std::shared_ptr<QV::Texture>& texture, float angle, float distance)
{
    IGeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (!renderer || !texture)
        return;
    renderer->AddVertex(PodiumLayout::ArcPoint(ArcFrame(), m_position, angle, distance, 0.05f), 0.0001f, 255, 255,
                        255, 255);
    renderer->SetLabelTexture(texture, 256, 256, 128, 128);
    renderer->EndBillboards();
}

// Draws one of the labels rendered in the constructor. A text without a picture, or a missing
// renderer, draws nothing, so a desk without graphics can still be laid out.
void PodiumDesk::DrawArcLabel(const std::string& text, float angle, float distance, float height)
{
    IGeometryRenderer* renderer = m_core->GetGeometryRenderer();
    const auto found = m_labels.find(text);
    if (!renderer || found == m_labels.end() || !found->second.texture)
        return;
    const Label& label = found->second;
    renderer->AddVertex(PodiumLayout::ArcPoint(ArcFrame(), m_position, angle, distance, height), 0.0005f, 255, 255,
                        255, 255);
    renderer->SetLabelTexture(label.texture, label.size.x, label.size.y, label.size.x / 2, label.size.y / 2);
    renderer->EndBillboards();
}

// ---- Drawing ------------------------------------------------------------------------------------------------

void PodiumDesk::Draw(QV::Model* model)
{
    // The button model's flag stands for the whole desk, since Update and Hide switch it together
    // with the ring's; without that model the ring is not drawn either.
    const QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!model || !camera || !m_buttonModel || !m_buttonModel->m_visible)
        return;
    model->Clear();
    if (m_ring)
        model->AddNode(m_ring.get());
    // Each part of the button model drawn once per recorded instance, its knob in the button's colour.
    for (size_t i = 0; i < m_buttonModel->GetChildCount(); ++i)
    {
        // Parts without a render proxy have nothing to draw and are passed over. Only the first
        // proxy of a part is used.
        QV::SceneNode* part = m_buttonModel->GetChild(i);
        if (!part || part->m_renderProxies.empty())
            continue;
        const bool knob = part->GetName() == k_knob;
        const glm::mat4 own = part->m_localMatrices.front();
        for (const PodiumButton::Instance& instance : m_instances)
        {
            // A copy is changed, so the loaded model keeps its own matrices and colours for the
            // next instance and the next frame.
            QV::RenderProxy proxy = *part->m_renderProxies.front();
            // The part's own matrix applies first and the button's transform second, which keeps
            // the knob and cylinders assembled at each button's place.
            proxy.m_worldMatrices = {instance.transform * own};
            proxy.ClearColors();
            proxy.AddColor(knob ? instance.colour : glm::vec4(1.0f));
            model->AddProxy(proxy);
        }
    }
    model->Draw(*camera);
    // Emptied again so that the desk's ring and button proxies do not stay in the caller's model.
    model->Clear();
}
