/*
 * Drives the volume menu page: it loads the page and its templates, keeps them in step with the
 * current project and answers the GUI actions they post. Entering the state builds the page,
 * subscribes to events and fills a table from action names to handlers; OnGUIAction looks each
 * event up there. Handlers change the project, its render schemes or the menu stack, and mostly
 * raise a flag instead of rebuilding. OnTick then does the rebuild and reads back state that
 * changes without input, such as the current frame, the mask colours and the channel selection.
 * m_project is a borrowed pointer that is read again when the current project switches.
 */
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"

#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "Interface/MenuStates/InterfaceServices.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/MeshReviewMenuState.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FrameRequests.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUISlider.h"
#include "Framework/QVAssert.h"
#include "Render/Scene/QVCamera.h"
#include "Interface/VirtualDisplay/Tablet.h"

namespace
{
constexpr const char* k_volumeMenuFile = "VolumeActionMenu.xml";
// Length of the all-zero list that OnTick uses both as the default and as the comparison value
// while it waits for the histogram.
constexpr int k_volumeMenuHistogramBins = 256;

// The template files the menu loads once, when it is made.
std::unique_ptr<QV::GUIElement> VolumeMenuLoadTemplate(const char* file)
{
    return std::unique_ptr<QV::GUIElement>(QV::GUILoader::GetInstance()->LoadDOC(file));
}

}  // namespace

// These templates outlive a single page: they are loaded once per state, whereas the check box
// template is cut out of the page on each entry.
DenseVoxelActionMenuState::DenseVoxelActionMenuState(MenuStateMachine* owner) : MenuState(owner)
{
    m_dividerTemplate = VolumeMenuLoadTemplate("DividerTemplate.xml");
    if (std::unique_ptr<QV::GUIElement> palette = VolumeMenuLoadTemplate("PaletteItemTemplate.xml"))
    {
        if (QV::GUIElement* item = palette->GetElement("Palette"))
        {
            // The item may be the root of its file or sit inside a wrapper. A root is kept by
            // moving the whole tree; a nested item is detached first, because the wrapper is
            // destroyed at the end of this block and would take the item with it.
            if (item == palette.get())
                m_paletteTemplate = std::move(palette);
            else
                m_paletteTemplate.reset(palette->RemoveChildByName("Palette"));
        }
    }
    m_sliderTemplate = VolumeMenuLoadTemplate("SliderTemplate.xml");
    m_dangerSliderTemplate = VolumeMenuLoadTemplate("DangerSliderTemplate.xml");
    m_doubleSliderTemplate = VolumeMenuLoadTemplate("DoubleSliderTemplate.xml");
    m_channelControlsTemplate = VolumeMenuLoadTemplate("ChannelControls.xml");
    // An empty indentation makes the JSON writer put everything on one line, which keeps the text
    // sent to the room compact.
    m_jsonWriter["indentation"] = "";
}

// Repeats the steps of OnExit for a state that is destroyed without leaving first. After a normal
// exit the second Unsubscribe returns at its m_subscribed test.
DenseVoxelActionMenuState::~DenseVoxelActionMenuState()
{
    *m_self = nullptr;
    Unsubscribe();
    ReleaseSliderPanelHooks();
}

// [SECTION] Subscriptions

void DenseVoxelActionMenuState::Subscribe(int64_t mask)
{
    QV::EventManager* events = GetEventManager();
    if (!events)
        return;
    if (mask == k_pausedMask)
    {
        events->UnsubscribeGUIActionListener(this);
        events->SubscribeGUIActionListener(&m_pausedRelay, k_pausedMask);
    }
    else
    {
        events->UnsubscribeGUIActionListener(&m_pausedRelay);
        events->SubscribeGUIActionListener(this, mask);
    }
    // Set only when an event manager was there to subscribe to; Unsubscribe relies on it to know
    // whether there is anything to remove.
    m_subscribed = true;
}

void DenseVoxelActionMenuState::Unsubscribe()
{
    if (!m_subscribed)
        return;
    if (QV::EventManager* events = GetEventManager())
    {
        // Both listeners are removed, because m_subscribed does not record which of them is in
        // place.
        events->UnsubscribeGUIActionListener(this);
        events->UnsubscribeGUIActionListener(&m_pausedRelay);
    }
    m_subscribed = false;
}

// [SECTION] MenuState

void DenseVoxelActionMenuState::OnEnter()
{
    // Without a project the entry stops here: no page is loaded, nothing is subscribed and the
    // action table is not filled. OnTick and the helpers therefore have to cope with a null
    // m_guiRoot and m_project.
    m_project = GetCurrentProject();
    if (!m_project)
        return;
    // A review of the project's meshes shows its list over the menu at once; the menu lies paused under it (the
    // push pauses it before its page exists, so it listens with the paused mask from the start).
    if (const std::shared_ptr<MeshSet> meshes = m_project->GetMeshSetPtr(); meshes && meshes->IsReviewMode())
        m_owner->PushState<MeshReviewMenuState>();
    // The page is owned through a raw pointer, so the one from an earlier entry is freed here. The
    // slider and label pointers into it dangle until they are looked up again below.
    delete m_guiRoot;
    m_guiRoot = QV::GUILoader::GetInstance()->LoadDOC(k_volumeMenuFile);
    // IsPaused is already true here when the mesh review was pushed above; subscribing with the
    // active mask regardless would undo the paused subscription.
    Subscribe(IsPaused() ? k_pausedMask : k_activeMask);

    if (auto* rate = FindAs<QV::GUISlider>("FrameHzSlider"))
    {
        // The range ends half a step below the end index, which is itself not a valid choice: an
        // end of 5 gives 0 to 4.5, so the knob cannot reach 5.
        rate->SetRange(0.0f, float(m_project->GetFrameHzIndexEnd()) - 0.5f);
        rate->SetValue(float(m_project->GetFrameHzIndex()));
    }
    m_frameSliderHeld = false;
    // Frames count from zero, so 10 frames give a last frame of 9. The lower bound of 0 keeps the
    // range from turning negative for a project without frames.
    const float lastFrame = float(std::max(m_project->GetFrameCount() - 1, 0));
    m_frameSlider = FindAs<QV::GUISlider>("FrameSlider");
    m_frameLabel = FindAs<QV::GUILabel>("Framelabel");
    m_altFrameSlider = FindAs<QV::GUISlider>("AltFrameSlider");
    m_altFrameLabel = FindAs<QV::GUILabel>("AltFrameLabel");
    if (m_frameSlider)
        m_frameSlider->SetRange(0.0f, lastFrame);
    if (m_altFrameSlider)
        m_altFrameSlider->SetRange(0.0f, lastFrame);
    VoxelProject* current = GetCurrentProject();
    // A project with several frames opens on the time-series tab, one with a single frame on the
    // segmentation tab.
    m_timeSeriesTab = current && current->GetFrameCount() > 1;

    if (m_guiRoot)
    {
        // Detached from the page so that the template is not shown as a box of its own; the state
        // owns it from here on. Its events are unregistered because only copies should answer a
        // press.
        m_checkBoxTemplate.reset(m_guiRoot->RemoveChildByName("CheckBoxTemplate"));
        if (m_checkBoxTemplate)
            m_checkBoxTemplate->UnregisterEvents();
    }
    if (GetServices() && GetServices()->GetAttachedProject())
        SetElementColor("ThumbnailBackground", "Accent");

    // The clamp comes before the cast: a frame id of -1 would otherwise turn into 4294967295.
    UpdateFrameLabel(unsigned(std::max(m_project->GetCurrentFrameId(), 0)), true);
    UpdateAltFrameLabel(unsigned(std::max(m_project->GetAltFrameId(), 0)), true);
    Refresh();
    RememberPanelColors();
    m_jsonWriter["indentation"] = "";
    // The handlers capture this and live in a member table, so they last no longer than the menu.
    // The table is rebuilt on every entry.
    RegisterActions();
}

// Cuts the ties to the outside: the cell behind m_self is cleared first, then the listeners and
// the histogram hooks go. The page itself stays allocated until the next OnEnter replaces it.
void DenseVoxelActionMenuState::OnExit()
{
    *m_self = nullptr;
    Unsubscribe();
    ReleaseSliderPanelHooks();
}

void DenseVoxelActionMenuState::RememberPanelColors()
{
    glm::vec4* targets[3] = {&m_backgroundColor, &m_sliderPanelColor, &m_sliderBoxColor};
    const char* names[3] = {"Background", "SliderPanel", "SliderBox"};
    for (int i = 0; i < 3; ++i)
    {
        // An element the page lacks leaves its colour as it was, transparent black at the start.
        if (QV::GUIElement* element = Find(names[i]))
            *targets[i] = element->GetColor();  // the colour it is drawn in (a copied tree's proxy has none)
    }
}

// The order matters: the histogram check may raise m_refreshRequested, and the rebuild further
// down then happens in the same tick. Labels, check boxes and buttons are updated after it, so
// they act on the new elements.
void DenseVoxelActionMenuState::OnTick(float dt)
{
    InterfaceServices* core = GetServices();
    if (!MenuCurrentProject(core) || !m_guiRoot || !m_project)
        return;
    // The palette column's rows (the Transfer box and the maps) hide while a prompt (a typed value's keypad) lies
    // over the page: it covers the column's middle, and the rows at its edges showed their halves beside it.
    IMenuDisplay* display = m_owner->GetMenuDisplay();
    const bool covered = display && display->IsViewVisible(MenuStateMachine::k_promptView);
    for (const char* name : {"TFCheckBox", "LUTList"})
    {
        QV::GUIElement* rows = Find(name);
        // Visibility equal to covered means the rows are in the wrong state: visible under a
        // prompt, or hidden without one. Testing for that first asks for a redraw only when
        // something changes, not on every tick.
        if (rows && rows->IsVisible() == covered)
        {
            rows->SetVisible(!covered);
            QV::FrameRequests::KeepDrawing();
        }
    }
    if (m_waitingForHistogram)
    {
        const std::vector<glm::vec4> none(k_volumeMenuHistogramBins, glm::vec4(0.0f));
        const ProjectIO::DBAccessor db = m_project->GetProjectFile().GetDBAccessor();
        // A missing entry returns the default and so equals it; a stored list of 256 zeros counts
        // as not ready as well. Anything else ends the wait.
        if (db.GetVec4ListOrDefault("estimatedHistogram", none) != none)
        {
            m_refreshRequested = true;
            m_waitingForHistogram = false;
        }
        else
        {
            // A worker stores it without telling the frame thread: a window that waits for events looks again soon.
            QV::FrameRequests::WakeIn(0.25);
        }
    }
    // A page refreshed without input is drawn by a window that draws only what changes.
    if (m_refreshRequested)
    {
        // Cleared before the rebuild, so that a request raised while Refresh runs survives until
        // the next tick.
        m_refreshRequested = false;
        Refresh();
        QV::FrameRequests::KeepDrawing();
    }
    else if (m_project->AreMovieControlsDirty())
    {
        // Reached only in ticks without a full rebuild. The dirty flag is cleared before the panel
        // is updated, for the same reason as above.
        m_project->SetAreMovieControlsDirty(false);
        UpdateTimeSeriesPanel();
        QV::FrameRequests::KeepDrawing();
    }
    // While the knob is held the project's frame must not be written back, or the slider would
    // jump away from the hand.
    if (!m_frameSliderHeld)
        UpdateFrameLabel(unsigned(std::max(m_project->GetCurrentFrameId(), 0)), true);
    UpdateRenderOptionCheckBoxes();
    UpdateChannelButtons();

    VoxelProject* current = MenuCurrentProject(core);
    // Projects with one frame skip this block and keep the panels as Refresh left them. Otherwise
    // one panel is shown and the other is both hidden and made inactive, so that it takes no input
    // while out of sight.
    if (current && current->GetFrameCount() > 1)
    {
        for (const auto& [name, shown] : {std::pair<const char*, bool>{"TimeSeriesSettings", m_timeSeriesTab},
                                          std::pair<const char*, bool>{"SegmentationSettings", !m_timeSeriesTab}})
        {
            if (QV::GUIElement* tab = Find(name))
            {
                tab->SetVisible(shown);
                tab->SetActive(shown);
            }
        }
        SetElementColor("TimeSeriesTabButton", m_timeSeriesTab ? "Background" : "Transparent");
        SetElementColor("SegmentationTabButton", m_timeSeriesTab ? "Transparent" : "Background");
    }
    if (auto* colors = FindAs<QV::GUICheckBox>("MaskColorsCheckbox"))
    {
        // The project hands out a weak pointer, so the renderer may be gone; the check box then
        // keeps its last state. It can be pressed only while the mask preview is on.
        if (std::shared_ptr<DenseVoxelRenderer> renderer = m_project->GetDVR().lock())
        {
            colors->SetChecked(renderer->GetShowMaskColors());
            colors->SetEnabled(renderer->IsMaskPreviewEnabled());
        }
    }
    // Adds up tick time for the interval between two shares of a held knob. Ticks that return
    // early above do not count.
    m_dragTimer += dt;
}

void DenseVoxelActionMenuState::UpdateChannelButtons()
{
    const int32_t state = ChannelState();
    // State 0 means all channels together and selects GlobalButton; state 2 selects
    // Channel2Button.
    const std::string selected = state != 0 ? "Channel" + std::to_string(state) + "Button" : "GlobalButton";
    if (Find("GlobalButton"))
        SetElementColor("GlobalButton", "Button");
    for (int k = 1; k <= 4; ++k)
    {
        const std::string name = "Channel" + std::to_string(k) + "Button";
        // Buttons are numbered without gaps, so the first missing one ends the loop: a page for
        // two channels stops at k = 3.
        if (!Find(name))
            break;
        SetElementColor(name, "Button");
    }
    // Runs after the loop has reset every button; done earlier, the highlight would be painted
    // over.
    if (Find(selected))
        SetElementColor(selected, "Background");
}

void DenseVoxelActionMenuState::OnPause()
{
    MenuState::OnPause();
    Subscribe(k_pausedMask);
}

void DenseVoxelActionMenuState::OnResume()
{
    MenuState::OnResume();
    Subscribe(k_activeMask);
    // Settings may have changed while another page lay on top, so the next tick reads them all
    // again.
    m_refreshRequested = true;
}

void DenseVoxelActionMenuState::OnGUIAction(const QV::BasicEvents::GUIAction& event)
{
    const auto found = m_actions.find(event.action);
    if (found == m_actions.end())
    {
        // The menu hears the actions of every interface (the navigation bar's, the tablet's): one that is not
        // its own is no fault, so it is noted among the information lines only.
        Print(0, "Unknown event: %s", event.action.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    // A copy: a handler may refill the table.
    const ActionHandler handler = found->second;
    handler(event);
}

// [SECTION] The action table

void DenseVoxelActionMenuState::RegisterActions()
{
    // Handlers are stored by assignment, so a name registered by two groups would keep the later
    // one.
    m_actions.clear();
    RegisterMaskActions();
    RegisterNavigationActions();
    RegisterTimeSeriesActions();
    RegisterSliderActions();
    RegisterRenderOptionActions();
    RegisterOtherActions();
}

void DenseVoxelActionMenuState::RegisterNavigationActions()
{
    m_actions["volaction_close"] = [this](const auto&) { OnClose(); };
    // Only hides the page view; the state stays on the stack and the project stays open, unlike
    // volaction_close.
    m_actions["close_menu"] = [this](const auto&)
    {
        if (IMenuDisplay* display = m_owner->GetMenuDisplay())
            display->SetViewVisible(MenuStateMachine::k_menuPageView, false);
    };
    m_actions["mm_help"] = [this](const auto&) { m_owner->PushPage(k_menuTypeHelp); };
    m_actions["volaction_colorSwitch"] = [this](const auto&) { m_owner->PushPage(k_menuTypeColorSwitch); };
    // The two tab actions only set the flag; OnTick switches the panels and the button colours
    // from it.
    m_actions["show_time_series_settings"] = [this](const auto&)
    {
        if (m_project)
            m_timeSeriesTab = true;
    };
    m_actions["show_segmentation_settings"] = [this](const auto&)
    {
        if (m_project)
            m_timeSeriesTab = false;
    };
    // Raises the flag instead of calling Refresh, so that the page is not rebuilt while one of its
    // own elements may still be dispatching the event.
    m_actions["volaction_regen_content"] = [this](const auto&) { RequestRefresh(); };
    m_actions["update_shader_settings"] = [this](const auto&) { RequestRefresh(); };
    // Follows a switch of the current project, such as the one OnProjectSwitch announces. Both
    // frame sliders get a new range, since the other project may have a different number of
    // frames.
    m_actions["wrist_selection_action"] = [this](const auto&)
    {
        m_project = GetCurrentProject();
        if (m_project)
        {
            const float lastFrame = float(std::max(m_project->GetFrameCount() - 1, 0));
            if (m_frameSlider)
                m_frameSlider->SetRange(0.0f, lastFrame);
            if (m_altFrameSlider)
                m_altFrameSlider->SetRange(0.0f, lastFrame);
        }
        RequestRefresh();
    };
    m_actions["volaction_show_tablet"] = [this](const auto& event) { OnShowTablet(event); };
}

void DenseVoxelActionMenuState::RegisterMaskActions()
{
    // One of the three switches of the mask display, shared with the room.
    const auto changeMasks = [this](bool StateSync::MaskVisibility::*which, bool on)
    {
        if (!m_project || !m_project->GetDVR().lock())
            return;
        StateSync::MaskVisibility shown = m_project->GetMaskVisibility();
        shown.*which = on;
        m_project->SetMaskVisibility(shown);
    };
    m_actions["show_mask_octree"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        // The event's value serves as a marker. Below -999 the octree has already been switched
        // and only the check box has to follow; toggling again here would repeat the change.
        if (event.value < -999.0f && m_guiRoot)
        {
            // Posted by a tool that switched the preview itself.
            SetCheckBox("MaskOctreePreviewCheckbox", event.checked);
        }
        else if (m_project && m_project->GetOctree())
        {
            m_project->GetOctree()->ToggleMaskPreviewMode(event.checked);
        }
        RequestRefresh();
    };
    // changeMasks is captured by copy, because the local lambda is gone by the time an action
    // arrives.
    m_actions["show_mask_colors"] = [changeMasks](const QV::BasicEvents::GUIAction& event)
    { changeMasks(&StateSync::MaskVisibility::colours, event.checked); };
    m_actions["show_masked_voxels"] = [changeMasks](const QV::BasicEvents::GUIAction& event)
    { changeMasks(&StateSync::MaskVisibility::masked, event.checked); };
    m_actions["show_unmasked_voxels"] = [changeMasks](const QV::BasicEvents::GUIAction& event)
    { changeMasks(&StateSync::MaskVisibility::unmasked, event.checked); };
    m_actions["show_invisibly_masked_voxels"] = [this](const QV::BasicEvents::GUIAction& event)
    {
        // Set on the renderer directly, not through the MaskVisibility that the three switches
        // above go through.
        if (std::shared_ptr<DenseVoxelRenderer> renderer = m_project ? m_project->GetDVR().lock() : nullptr)
            renderer->SetShowInvisiblyMaskedVoxels(event.checked);
    };
    m_actions["thresholded_masks"] = [](const QV::BasicEvents::GUIAction& event)
    { ConfigManager::SetBoolVariable("showThresholdedMasks", event.checked); };
}

void DenseVoxelActionMenuState::RegisterOtherActions()
{
    m_actions["palette"] = [this](const QV::BasicEvents::GUIAction& event) { OnPalette(event); };
    m_actions["volaction_transferFunction"] = [this](const auto&) { OnTransferFunction(); };
    m_actions["first_project_settings"] = [this](const auto& event) { OnProjectSwitch(event, false); };
    m_actions["second_project_settings"] = [this](const auto& event) { OnProjectSwitch(event, true); };
    m_actions["volaction_save"] = [this](const auto&) { OnSave(); };
    m_actions["numpad_value"] = [this](const auto& event) { OnNumpadValue(event); };
    m_actions["numpad_double_value"] = [this](const auto& event) { OnNumpadDoubleValue(event); };
}

// [SECTION] Palettes, project switch, save

void DenseVoxelActionMenuState::SharePalette(const std::string& id)
{
    // Sends the palette's id together with its raster. The raster is read from the schemes, so
    // callers must make the palette current before they call this. The attached project has its
    // own pair of messages.
    MultiplayerClient* client = GetServices() ? GetServices()->GetMultiplayerClient() : nullptr;
    RenderSchemes* schemes = Schemes();
    if (!client || !schemes)
        return;
    if (IsAttachedProject())
    {
        client->UpdateNewAttachedColorPalette(id);
        client->UpdateAttachedRasterPalette(schemes->GetRaster());
    }
    else
    {
        client->UpdateNewColorPalette(id);
        client->UpdateRasterPalette(schemes->GetRaster());
    }
}

void DenseVoxelActionMenuState::OnPalette(const QV::BasicEvents::GUIAction& event)
{
    if (QV::GUIElement* list = Find("LUTList"))
    {
        // Makes the boxes behave as a radio group. It runs before the test of event.checked, so
        // pressing the chosen palette again, which arrives unchecked, puts its mark back and
        // changes nothing else.
        for (QV::GUIElement* item : list->GetChildren())
        {
            if (auto* box = dynamic_cast<QV::GUICheckBox*>(item))
                box->SetChecked(box->GetArgument() == event.argument);
        }
    }
    RenderSchemes* schemes = Schemes();
    if (!event.checked || !schemes)
        return;
    SetCheckBox("TFCheckBox", false);
    schemes->SetCurrentPalette(event.argument);
    SharePalette(event.argument);
    if (KeyFrameManager* keyFrames = GetServices() ? GetServices()->GetKeyFrameManager() : nullptr)
        keyFrames->RefreshWorldStateKeyFrame();
}

void DenseVoxelActionMenuState::OnTransferFunction()
{
    RenderSchemes* schemes = Schemes();
    if (!schemes)
        return;
    schemes->SetCurrentPalette(std::string(RenderSchemes::k_transferFunctionPaletteID));
    SetCheckBox("TFCheckBox", true);
    if (QV::GUIElement* list = Find("LUTList"))
    {
        for (QV::GUIElement* item : list->GetChildren())
        {
            if (auto* box = dynamic_cast<QV::GUICheckBox*>(item))
                box->SetChecked(false);
        }
    }
    SharePalette(RenderSchemes::k_transferFunctionPaletteID);
    // Last, because the push pauses this menu; by then the palette, the check boxes and the room
    // are up to date.
    m_owner->PushState(k_menuTypeTransferFunction);
}

void DenseVoxelActionMenuState::OnProjectSwitch(const QV::BasicEvents::GUIAction& event, bool attached)
{
    InterfaceServices* core = GetServices();
    VoxelProject* attachedProject = core ? core->GetAttachedProject() : nullptr;
    VoxelProject* bound = core && core->GetProject() ? core->GetProject()->ToVoxelProject() : nullptr;
    // The thumbnails are active only with both projects; an action without them changes nothing.
    if (!attachedProject || !bound)
        return;
    // With the second thumbnail pressed, the attached project becomes next and the bound one
    // previous; with the first it is the other way round.
    VoxelProject* next = attached ? attachedProject : bound;
    VoxelProject* previous = attached ? bound : attachedProject;
    if (!attached)
    {
        bound->DilateMasks(false);
        attachedProject->DilateMasks(false);
    }
    attachedProject->SetIsBound(false);
    // The old project gives up being current before the new one takes it, so the two are not
    // marked at the same time.
    previous->SetIsCurrent(false);
    previous->SetMoveMeshOnly(false);
    next->SetIsCurrent(true);
    next->CreateHistogram();
    next->CalculateColoc();
    next->FadeBoundingBox();
    previous->StopFadingBoundingBox();
    // The tool menus are built for the project that is now current (the channel count of the one made
    // current, whichever thumbnail was pressed).
    m_owner->ReloadProjectDependentMenus(int32_t(next->GetChannelCount()));
    SetElementColor(attached ? "SecondThumbnailBackground" : "ThumbnailBackground", "Accent");
    SetElementColor(attached ? "ThumbnailBackground" : "SecondThumbnailBackground", "Line");
    if (QV::EventManager* events = GetEventManager())
    {
        QV::BasicEvents::GUIAction follow;
        follow.action = "wrist_selection_action";
        follow.argument = event.argument;
        follow.adjusting = false;
        // The paused mask is part of the active one, so this reaches the menu in either state. Its
        // handler is what moves m_project to the new project.
        events->Dispatch(follow, k_pausedMask);
    }
}

void DenseVoxelActionMenuState::OnSave()
{
    // Runs when the prompt is confirmed, not now, so it tests m_project as it stands at that
    // moment.
    const auto save = [this]()
    {
        if (m_project)
            m_project->SaveSettings();
        SetElementColor("Save icon", "OffWhite");
        m_owner->ShowPrompt("Settings saved", 1.0f);
    };
    m_owner->ShowPrompt("This will save changes to visualization settings, but will not alter<n>the original data.",
                        "Save visualization settings?", "Cancel", "Save", "", [] {}, save, nullptr, nullptr);
}

// [SECTION] Navigation

void DenseVoxelActionMenuState::OnClose()
{
    InterfaceServices* core = GetServices();
    if (!core)
        return;
    // Closing the project stops a narration that plays it and a presentation that runs.
    if (IMenuPlayback* playback = m_owner->GetPlayback())
    {
        const int32_t narration = playback->GetNarrationState();
        if (narration == IMenuPlayback::k_narrationPlaying || narration == IMenuPlayback::k_narrationPaused)
            playback->StopNarration();
        if (playback->GetPresentationState() == IMenuPlayback::k_presentationPlaying)
            playback->StopPresentation(false);
    }
    if (MultiplayerClient* client = core->GetMultiplayerClient(); client && client->IsActiveState())
    {
        MenuStateMachine::ShareNoOpenProject(*client);
        // In an active session the menu is not popped here once the room has been told; only a
        // client that is recording goes on to close the project itself.
        if (client->GetState() != MultiplayerClient::Recording)
            return;
    }
    if (m_project)
        m_project->SetPlayState(false, true);
    // Popping may end the life of this state, so the owner is copied to a local first and no
    // member is touched after the pops.
    MenuStateMachine* owner = m_owner;
    owner->PopState();
    owner->PopState();
    // Down at the root (no page of its own), the open menus show the main menu: the page view would otherwise
    // keep the last picture of this page, answering nothing.
    if (owner->GetFrontState() && owner->GetFrontState()->GetType() == k_menuTypeRoot && owner->IsMenuOpen())
    {
        owner->PushState(k_menuTypeMain);
        if (IMenuDisplay* display = owner->GetMenuDisplay())
            display->SetViewVisible(MenuStateMachine::k_menuPageView, true);
    }
}

void DenseVoxelActionMenuState::OnShowTablet(const QV::BasicEvents::GUIAction& event)
{
    InterfaceServices* core = GetServices();
    Tablet* tablet = core ? core->GetTablet() : nullptr;
    if (tablet)
    {
        tablet->SetOpen(event.checked);
        if (event.checked)
        {
            if (VoxelProject* current = GetCurrentProject())
            {
                current->CreateHistogram();
                current->CalculateColoc();
            }
            // Without a camera the matrix stays the identity and the tablet is placed relative to
            // the world origin.
            glm::mat4 world(1.0f);
            if (const QV::Camera* camera = core->GetCamera())
                world = *camera->GetViewMatrix();
            glm::mat4 pose = glm::translate(glm::mat4(1.0f), glm::vec3(-0.05f, -0.4f, -0.75f));
            // The turns are 180 degrees about z, 200 about y and 72 about x. Each glm call
            // multiplies on the right, so they act on the tablet in reverse: x first, then y, then
            // z, then the shift. Swapping the calls changes the pose.
            pose = glm::rotate(pose, 3.1415927f, glm::vec3(0.0f, 0.0f, 1.0f));
            pose = glm::rotate(pose, 3.4906588f, glm::vec3(0.0f, 1.0f, 0.0f));
            pose = glm::rotate(pose, 1.2566371f, glm::vec3(1.0f, 0.0f, 0.0f));
            tablet->SetTransform(world * pose);
        }
    }
    RequestRefresh();
}

// [SECTION] Helpers

QV::GUIElement* DenseVoxelActionMenuState::Find(const std::string& name) const
{
    // Null both for an unknown name and before a page exists, which is why callers test the result
    // instead of the page.
    return m_guiRoot ? m_guiRoot->GetElement(name) : nullptr;
}

glm::vec4 DenseVoxelActionMenuState::ColorVariable(const std::string& name) const
{
    return QV::GUILoader::GetInstance()->GetColorVariable(name);
}

void DenseVoxelActionMenuState::SetElementColor(const std::string& name, const std::string& variable)
{
    if (QV::GUIElement* element = Find(name))
        element->SetColor(ColorVariable(variable));
}

RenderSchemes* DenseVoxelActionMenuState::Schemes() const
{
    return m_project ? m_project->GetRenderSchemes() : nullptr;
}

RenderSchemes::Render* DenseVoxelActionMenuState::CurrentRender() const
{
    RenderSchemes* schemes = Schemes();
    return schemes ? schemes->GetCurrentRender() : nullptr;
}

int32_t DenseVoxelActionMenuState::ChannelState() const
{
    // Without a project this reads as 0, the state of all channels together.
    return m_project ? int32_t(m_project->GetChannelControlState()) : 0;
}

int32_t DenseVoxelActionMenuState::DataType() const
{
    // The fallback 3 is neither of the two integer types, so RangeText then prints plain decimals.
    return m_project ? int32_t(m_project->GetProjectFile().GetDataType()) : 3;
}

bool DenseVoxelActionMenuState::IsNarrationPlaying() const
{
    const NarrationPlayer* player = GetServices() ? GetServices()->GetNarrationPlayer() : nullptr;
    return player && player->GetState() == NarrationPlayer::Playing;
}

bool DenseVoxelActionMenuState::IsAttachedProject() const
{
    // m_project is tested first, so that two null pointers do not count as a match.
    return m_project && GetServices() && m_project == GetServices()->GetAttachedProject();
}

std::string DenseVoxelActionMenuState::FiveCharacters(float value)
{
    char text[64];
    // Below what three decimals show, the five characters hold the value's magnitude ("5e-05"): a logarithmic
    // slider's left half reads 0.000 otherwise, whichever place its knob has there.
    if (value > 0.0f && value < 0.0005f)
        std::snprintf(text, sizeof text, "%.0e", double(value));
    else
        std::snprintf(text, sizeof text, "%.3f ", double(value));
    // The text is cut, not rounded, to its length: 0.25 becomes "0.250 " and then "0.250", while
    // 12.3456 becomes "12.346 " and then "12.34".
    return std::string(text).substr(0, 5);
}

std::string DenseVoxelActionMenuState::RangeText(float value, bool five) const
{
    const int32_t type = DataType();
    if (type == 0 || type == 1)
    {
        const double scale = type == 0 ? 255.0 : 65535.0;
        // Rounds to the number a voxel can really hold: 0.5 of type 0 is 127.5 and gives 128.
        const double stored = double(std::llround(scale * double(value)));
        // The number in the data's own terms (a signed or rescaled source), whole when the scale keeps it so.
        const ProjectIO::ValueScale values =
            m_project ? m_project->GetProjectFile().GetValueScale() : ProjectIO::ValueScale();
        const double data = values.ToData(stored);
        // Whole only if both the factor and the offset are whole; a factor of 0.5 prints one
        // decimal instead, as rounding would make neighbouring stored values look the same.
        if (values.GetFactor() == std::floor(values.GetFactor()) && values.GetOffset() == std::floor(values.GetOffset()))
            return std::to_string(std::llround(data));
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", data);
        return text;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ", double(value));
    return five ? std::string(text).substr(0, 5) : std::string(text);
}

QV::GUILabel* DenseVoxelActionMenuState::GetValueLabel(const std::string& name) const
{
    const auto found = m_valueLabels.find(name);
    return found == m_valueLabels.end() ? nullptr : found->second;
}

void DenseVoxelActionMenuState::SetLabelValue(const std::string& mapName, const std::string& text)
{
    // A parameter without a label in the current panel is skipped, so callers need not know which
    // sliders were built.
    if (QV::GUILabel* label = GetValueLabel(mapName))
        label->SetTextAndFormat(text, 3, true);
}

void DenseVoxelActionMenuState::SetCheckBox(const std::string& name, bool checked)
{
    if (auto* box = FindAs<QV::GUICheckBox>(name))
        box->SetChecked(checked);
}

bool DenseVoxelActionMenuState::IsCheckBoxChecked(const std::string& name) const
{
    const auto* box = FindAs<QV::GUICheckBox>(name);
    // A box that the page lacks counts as unchecked.
    return box && box->IsChecked();
}
