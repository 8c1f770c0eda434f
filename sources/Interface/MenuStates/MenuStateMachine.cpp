// [SECTION] helpers
// [SECTION] construction and wiring
// [SECTION] stack
// [SECTION] menu button
// [SECTION] frame update
// [SECTION] render hooks
// [SECTION] furniture
// (prompts: MenuPrompts.cpp; actions: MenuActionTable.cpp; tool slots and the tool list: MenuToolSlots.cpp;
//  podium: MenuViewerPodium.cpp; wrist menu: ChannelControls.cpp; narrator panel: MenuNarratorPanel.cpp)

#include "Interface/MenuStates/MenuStateMachine.h"

#include <algorithm>
#include <cstdio>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "SceneObjects/Input/InputManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Framework/FrameRequests.h"
#include "Interface/MenuStates/ChannelControls.h"
#include "Interface/MenuStates/ColorSwitchMenuState.h"
#include "Interface/MenuStates/ConfigMenuState.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "Interface/MenuStates/HelpMenuState.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/IMenuSettingsServices.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MainMenuState.h"
#include "Interface/MenuStates/MultipleChoiceMenuState.h"
#include "Interface/MenuStates/ProjectViewerMenuState.h"
#include "Interface/MenuStates/SurveyMenuState.h"
#include "Interface/MenuStates/ToolSelectionMenuState.h"
#include "Interface/MenuStates/TransferFunctionMenuState.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Platform/WebPageOpener.h"
#include "Media/Presentations/PresentationManager.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GL/QVFBO.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/GUI/GUISlider.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/TaskManager.h"

// [SECTION] helpers

namespace
{
// A state whose page is not built yet: it has its type and nothing else.
class PagelessMenuState final : public MenuState
{
public:
    PagelessMenuState(MenuStateMachine* owner, uint8_t type) : MenuState(owner), m_type(type) {}
    void OnEnter() override {}
    void OnBack() override { m_owner->PopState(); }
    uint8_t GetType() const override { return m_type; }

private:
    uint8_t m_type;
};

// The navigation bar's buttons kept in step every frame: the state each stands for and whether it needs a
// project. "Export" (9) is left as the GUI file and other code set it.
struct MenuNavigationButton
{
    const char* name;
    int32_t type;
    bool needsProject;
};
constexpr MenuNavigationButton k_menuNavigationButtons[] = {
    {"ProjectsButton", k_menuTypeMain, false},    {"ImageSettingsButton", k_menuTypeVolume, true},
    {"ExitProjectButton", k_menuTypeRoot, true},  {"TutorialsButton", k_menuTypeHelp, false},
    {"SettingsButton", k_menuTypeConfig, false},
};

constexpr const char* k_menuIndicatorNames[3] = {"Indicator1", "Indicator2", "Indicator3"};

void MenuSetShownAndActive(QV::GUIElement* element, bool shown)
{
    if (!element)
        return;
    element->SetVisible(shown);
    element->SetActive(shown);
}

QV::GUIElement* MenuFind(QV::GUIElement* root, const char* name)
{
    return root ? root->GetElement(name) : nullptr;
}
}  // namespace

// [SECTION] construction and wiring

MenuStateMachine::MenuStateMachine()
    : m_settingsServices(std::make_shared<NoMenuSettingsServices>()),
      m_webPageOpener(std::make_shared<Platform::DesktopWebPageOpener>()),
      m_life(std::make_shared<MenuStateMachine*>(this))
{
    m_leftRadialTransforms.fill(glm::mat4(1.0f));
    m_rightRadialTransforms.fill(glm::mat4(1.0f));
}

MenuStateMachine::~MenuStateMachine()
{
    DropNarratorState();
    // Bottom first, as the stack was built.
    for (MenuState* state : m_states)
    {
        DetachState(state);
        delete state;
    }
    m_states.clear();
    for (MenuState* state : m_deletionQueue)
        delete state;
    m_deletionQueue.clear();
    for (QV::GUIElement* element : m_guiDeletionList)
        delete element;
    for (QV::GUIElement* root : {m_navigationBar, m_rightToolbar, m_leftToolbar, m_rightToolmenu, m_leftToolmenu,
                                 m_wristMenu, m_viewerPodium, m_prompt, m_previousPrompt, m_toolList})
        delete root;
    for (QV::GUIElement* copy : m_narratorCopies)
        delete copy;
    if (m_inputManager)
        m_inputManager->RemoveOwnerCallbacks(this);
    if (m_guiRenderer && QV::GUIServices::GetRenderer() == m_guiRenderer.get())
        QV::GUIServices::SetRenderer(nullptr);
}

void MenuStateMachine::SetVirtualDisplay(VirtualDisplay* display)
{
    const bool followsDisplay = m_display == nullptr || m_display == m_virtualDisplayView.get();
    m_virtualDisplay = display;
    m_virtualDisplayView = display ? std::make_unique<VirtualDisplayMenuView>(display) : nullptr;
    if (followsDisplay)
        m_display = m_virtualDisplayView.get();
}

void MenuStateMachine::SetMenuDisplay(IMenuDisplay* display)
{
    m_display = display ? display : m_virtualDisplayView.get();
}

void MenuStateMachine::SetWebPageOpener(std::shared_ptr<Platform::IWebPageOpener> opener)
{
    m_webPageOpener = opener ? std::move(opener) : std::make_shared<Platform::DesktopWebPageOpener>();
}

void MenuStateMachine::SetSettingsServices(std::shared_ptr<IMenuSettingsServices> services)
{
    m_settingsServices = services ? std::move(services) : std::make_shared<NoMenuSettingsServices>();
}

void MenuStateMachine::SetPlayback(IMenuPlayback* playback)
{
    m_playback = playback ? playback : m_corePlayback.get();
}

void MenuStateMachine::InjectCore(InterfaceServices* core)
{
    m_core = core;
    const bool followsCore = m_playback == nullptr || m_playback == m_corePlayback.get();
    m_corePlayback = std::make_unique<CoreMenuPlayback>(core, this);
    if (followsCore)
        m_playback = m_corePlayback.get();
    m_inputManager = core ? core->GetInputManager() : nullptr;
    m_eventManager = core ? core->GetEventManager() : nullptr;
    if (m_inputManager)
        for (size_t i = 0; i < std::size(k_menuButtonActions); ++i)
        {
            const uint8_t bit = uint8_t(1u << i);
            m_inputManager->AddActionCallback(k_menuButtonActions[i], 1, this, [this, bit] { m_heldMenuKeys |= bit; });
            m_inputManager->AddActionCallback(k_menuButtonActions[i], 2, this,
                                              [this, bit]
                                              {
                                                  m_heldMenuKeys &= uint8_t(~bit);
                                                  if (m_heldMenuKeys == 0)
                                                      OnMenuButtonOverrideDemo();
                                              });
        }
    if (m_eventManager)
    {
        m_eventManager->Subscribe<QV::BasicEvents::GUIAction>(this, k_actionMask);
        m_eventManager->Subscribe<QV::BasicEvents::GUIPress>(this, k_pressMask);
        m_eventManager->Subscribe<QV::BasicEvents::GUIHover>(this, k_hoverMask);
    }
    // The radial menus are read here rather than at construction: the machine is also made where no GUI
    // folder is set (tools, tests of other layers).
    m_ownedLeftRadial.reset(QV::GUILoader::GetInstance()->LoadDOC("RadialMenu.xml"));
    m_ownedRightRadial.reset(m_ownedLeftRadial ? m_ownedLeftRadial->CloneTree() : nullptr);
    m_leftRadialMenu = m_ownedLeftRadial.get();
    m_rightRadialMenu = m_ownedRightRadial.get();
    if (std::unique_ptr<QV::GUIElement> marks{QV::GUILoader::GetInstance()->LoadDOC("SceneChangeTickMark.xml")})
        if (QV::GUIElement* tick = marks->GetElement("tick_mark"); tick && tick->GetParent())
            m_sceneTickTemplate.reset(tick->GetParent()->RemoveChild(tick));
    m_seekThumbnailPage.reset(QV::GUILoader::GetInstance()->LoadDOC("seekThumbnail.xml"));
    if (QV::GUIElement* image = m_seekThumbnailPage ? m_seekThumbnailPage->GetElement("Image") : nullptr)
        m_seekThumbnailGrey = image->GetColor();
    m_channelControls = std::make_unique<ChannelControls>(core);
}

void MenuStateMachine::SetToolchain(const std::shared_ptr<IMenuToolchain>& toolchain)
{
    m_toolchain = toolchain;
    ReloadToolbar(m_eventManager);
}

void MenuStateMachine::SetRadialMenuRoot(QV::GUIElement* root, bool right)
{
    (right ? m_rightRadialMenu : m_leftRadialMenu) = root;
}

void MenuStateMachine::UpdateScreenSize(const QV::ScreenBufferSizes& sizes)
{
    m_screenSizes = sizes;
    if (m_display)
        m_display->SetScreenSize(sizes);
}

// [SECTION] stack

void MenuStateMachine::PushNewState(MenuState* state)
{
    state->SetToolchain(m_toolchain);
    if (!m_states.empty())
        m_states.back()->OnPause();
    m_states.push_back(state);
    state->OnEnter();
    // A state that pushed another while it entered lies paused under it: its page hears nothing until it resumes
    // (its resume registers it).
    if (QV::GUIElement* root = state->GetGUIRoot(); root && m_eventManager && !m_states.empty() && m_states.back() == state)
        root->RegisterEvents(m_eventManager, k_menuPageMask);
    PublishMenuState();
}

MenuState* MenuStateMachine::MakeStateOfType(int32_t type)
{
    switch (type)
    {
    case k_menuTypeRoot: return new RootMenuState(this);
    case k_menuTypeMain: return new MainMenuState(this);
    case k_menuTypeConfig: return new ConfigMenuState(this);
    case k_menuTypeVolume: return new DenseVoxelActionMenuState(this);
    case k_menuTypeColorSwitch: return new ColorSwitchMenuState(this);
    case k_menuTypeTransferFunction: return new TransferFunctionMenuState(this);
    case k_menuTypeHelp: return new HelpMenuState(this);
    case k_menuTypeProjectViewer: return new ProjectViewerMenuState(this);
    case k_menuTypeToolSelection: return new ToolSelectionMenuState(this);
    case k_menuTypeMultipleChoice: return new MultipleChoiceMenuState(this);
    case k_menuTypeSurvey: return new SurveyMenuState(this);
    default: return new PagelessMenuState(this, uint8_t(type));
    }
}

void MenuStateMachine::PushState(int32_t type)
{
    if (type < 0 || type > 255 || type == k_menuTypeExport)
        return;
    PushNewState(MakeStateOfType(type));
}

bool MenuStateMachine::HasPage(int32_t type)
{
    switch (type)
    {
    case k_menuTypeRoot:
    case k_menuTypeMain:
    case k_menuTypeConfig:
    case k_menuTypeVolume:
    case k_menuTypeColorSwitch:
    case k_menuTypeTransferFunction:
    case k_menuTypeHelp:
    case k_menuTypeProjectViewer:
    case k_menuTypeToolSelection:
    case k_menuTypeMultipleChoice:
    case k_menuTypeSurvey: return true;
    default: return false;
    }
}

bool MenuStateMachine::PushPage(int32_t type)
{
    if (!HasPage(type))
    {
        ShowPrompt("This menu is not available", 2.5f);
        return false;
    }
    PushState(type);
    return true;
}

void MenuStateMachine::DetachState(MenuState* state)
{
    if (QV::GUIElement* root = state->GetGUIRoot())
        root->UnregisterEvents();
    if (m_inputManager)
        m_inputManager->RemoveOwnerCallbacks(state);
    if (m_eventManager)
        m_eventManager->UnsubscribeAll(state);
    state->OnExit();
}

void MenuStateMachine::PopState()
{
    if (m_states.empty())
        return;
    MenuState* state = m_states.back();
    if (QV::GUIElement* root = state->GetGUIRoot())
        root->UnregisterEvents();
    if (m_inputManager)
        m_inputManager->RemoveOwnerCallbacks(state);
    if (m_eventManager)
        m_eventManager->UnsubscribeAll(state);
    state->OnExit();
    // Not deleted now: the state may be the caller.
    m_deletionQueue.push_back(state);
    m_states.pop_back();
    m_deleteComplete = false;
    if (!m_states.empty())
        m_states.back()->OnResume();
    PublishMenuState();
}

void MenuStateMachine::PopWhileTopIsNot(int32_t type)
{
    // The mesh review list shares the root's type 0 but is no root: the pops go past it.
    const auto reached = [type](const MenuState* top) {
        return top->GetType() == type && (type != k_menuTypeRoot || dynamic_cast<const RootMenuState*>(top));
    };
    while (m_states.size() > 1 && !reached(m_states.back()))
        PopState();
}

void MenuStateMachine::PopBackToBeginning()
{
    const bool projectOpen = MenuCurrentProject(m_core);
    PopWhileTopIsNot(projectOpen ? k_menuTypeProjectViewer : k_menuTypeRoot);
}

void MenuStateMachine::ResetStack()
{
    while (!m_states.empty())
    {
        MenuState* state = m_states.back();
        DetachState(state);
        m_states.pop_back();
        delete state;
    }
}

void MenuStateMachine::Reset()
{
    ResetStack();
}

void MenuStateMachine::SetFrontStateTypeForTest(int32_t type)
{
    ResetStack();
    PushNewState(new RootMenuState(this));
    // A state of that type and nothing else: a real page or viewer would open or close projects on entry.
    if (type != k_menuTypeRoot && type >= 0 && type <= 255)
        PushNewState(new PagelessMenuState(this, uint8_t(type)));
}

std::vector<uint8_t> MenuStateMachine::GetStackTypes() const
{
    std::vector<uint8_t> types;
    for (const MenuState* state : m_states)
        types.push_back(state->GetType());
    return types;
}

bool MenuStateMachine::IsGivenState(int32_t type) const
{
    return !m_states.empty() && m_states.back()->GetType() == type;
}

void MenuStateMachine::PublishMenuState()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const MenuState* top = GetFrontState();
    if (!client || !top)
        return;
    const uint8_t type = top->GetType();
    if (client->GetState() == MultiplayerClient::Recording)
    {
        client->UpdateNarrationMenuState(type);
        client->UpdateAreMenusOpen(0, m_menuOpen);
    }
    else if (client->GetState() == MultiplayerClient::Connected)
    {
        // The presenter's slot is the high byte of the room's narration menu state.
        StateSync::WorldState* world = m_core->GetWorldState();
        const int32_t user = client->GetUserId();
        const int32_t presenter = world ? int32_t(world->Get(StateSync::Global::NarrationMenuState) >> 8) : -1;
        if (user >= 0 && user == presenter)
            client->UpdateNarrationMenuState(uint16_t((uint32_t(user) << 8) | type));
    }
}

void MenuStateMachine::ShareNoOpenProject(MultiplayerClient& client)
{
    client.UpdateOpenedProject("\n");
    client.UpdateAttachedProject("\n");
    client.UpdateShaderUniforms("");
    client.UpdateAttachedShaderUniforms("");
    client.UpdateShaderVariant(-1);
    client.UpdateAttachedShaderVariant(-1);
    client.UpdateColorMatrix(glm::ivec4(-1));
    client.UpdateAttachedColorMatrix(glm::ivec4(-1));
    client.UpdateColorPalette(-1);
    client.UpdateNewColorPalette("");
    client.UpdateAttachedColorPalette(-1);
    client.UpdateNewAttachedColorPalette("");
}

void MenuStateMachine::CloseProject()
{
    if (m_wristMenu)
        m_wristMenu->UnregisterEvents();
    if (m_playback)
    {
        const int32_t narration = m_playback->GetNarrationState();
        if (narration == IMenuPlayback::k_narrationPlaying || narration == IMenuPlayback::k_narrationPaused)
            m_playback->StopNarration();
        if (m_playback->GetPresentationState() == IMenuPlayback::k_presentationPlaying)
            m_playback->StopPresentation(false);
    }
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && client->IsActiveState())
    {
        MenuStateMachine::ShareNoOpenProject(*client);
        // Connected: the room's answer closes the project.
        if (client->GetState() != MultiplayerClient::Recording)
            return;
    }
    if (VoxelProject* project = MenuCurrentProject(m_core))
        project->SetPlayState(false, true);
    PopWhileTopIsNot(k_menuTypeRoot);
    PushState<MainMenuState>();
    if (m_display)
        m_display->SetViewVisible(k_menuPageView, true);
}

// [SECTION] menu button

void MenuStateMachine::SetIsMenuOpen(bool open, bool refreshDisplays)
{
    if (m_display)
    {
        if (refreshDisplays)
            m_display->ResetPosition(false, false);
        m_display->SetViewVisible(k_toolListView, false);
    }
    m_menuOpen = open;
}

void MenuStateMachine::OnMenuButton()
{
    if (!m_menuButtonEnabled)
        return;
    // Open with the page hidden (a project opened from the library hides it, and so does the page's close
    // button): the button brings the page back in front of the user instead of closing the menus, which would
    // leave neither the page nor the navigation bar.
    const MenuState* top = GetFrontState();
    if (m_menuOpen && m_display && !m_display->IsViewVisible(k_menuPageView) && top && top->IsMenuPage())
    {
        m_display->ResetPosition(false, false);
        m_display->SetViewVisible(k_menuPageView, true);
        return;
    }
    if (m_display)
    {
        m_display->ResetPosition(false, false);
        m_display->SetViewVisible(k_toolListView, false);
    }
    m_menuOpen = !m_menuOpen;
    if (m_display)
        m_display->ResetPosition(false, false);
    if (!m_menuOpen)
    {
        // The pages over the project viewer leave with the menus, so that its keys (frame stepping, turning)
        // work again; the next opening starts at the volume menu.
        const bool viewing = std::any_of(m_states.begin(), m_states.end(), [](const MenuState* state)
                                         { return state->GetType() == k_menuTypeProjectViewer; });
        if (viewing)
            PopWhileTopIsNot(k_menuTypeProjectViewer);
    }
    else if (IsGivenState(k_menuTypeRoot))
        PushState<MainMenuState>();
    else if (IsGivenState(k_menuTypeProjectViewer))
        PushState<DenseVoxelActionMenuState>();
    if (m_menuOpen && m_display)
        m_display->SetViewVisible(k_menuPageView, true);
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (client && world && client->IsActiveState())
        client->UpdateAreMenusOpen(world->Get(StateSync::Global::AreMenusOpen), m_menuOpen);
}

void MenuStateMachine::OnMenuButtonOverrideDemo()
{
    // The configuration setter saves and runs the change callback itself.
    const bool demoMode = ConfigManager::GetBoolVariable("demoMode");
    if (demoMode)
        ConfigManager::SetBoolVariable("demoMode", false);
    OnMenuButton();
    if (demoMode)
        ConfigManager::SetBoolVariable("demoMode", true);
}

// [SECTION] frame update

namespace
{
// The device choice's headset states (the selector's Oculus and OpenVR).
constexpr int32_t k_deviceOculus = 2;
constexpr int32_t k_deviceOpenVR = 3;
}  // namespace

bool MenuStateMachine::IsSpatialReality() const
{
    return DeviceChoice::StateOf(m_core) == DeviceChoice::k_spatialRealityDisplay;
}

bool MenuStateMachine::IsNarrationPlayingOrPaused() const
{
    const int32_t state = m_playback ? m_playback->GetNarrationState() : 0;
    return state == IMenuPlayback::k_narrationPlaying || state == IMenuPlayback::k_narrationPaused;
}

void MenuStateMachine::UpdateNavigationBar(bool spatialReality, const glm::vec4& white, const glm::vec4& inactive)
{
    const bool projectOpen = MenuCurrentProject(m_core);
    const MenuState* top = GetFrontState();
    const bool pageShown = m_display && m_display->IsViewVisible(k_menuPageView);
    for (const MenuNavigationButton& button : k_menuNavigationButtons)
    {
        QV::GUIElement* element = MenuFind(m_navigationBar, button.name);
        if (!element)
            continue;
        const bool usable =
            !(button.type == k_menuTypeHelp && spatialReality) && !(button.needsProject && !projectOpen);
        element->SetHighlight(usable && top && top->GetType() == button.type && pageShown);
        element->SetActive(usable);
        if (QV::GUIElement* icon = element->GetElement("Icon"))
            icon->SetColor(usable ? white : inactive);
    }
}

void MenuStateMachine::LayoutViews(float dt)
{
    if (!m_display)
        return;
    for (int32_t view = 0; view <= k_rightRadialView; ++view)
    {
        QV::GUIElement* root = view == k_menuPageView ? (GetFrontState() ? GetFrontState()->GetGUIRoot() : nullptr)
                                                       : GetFurnitureRoot(view);
        if (!root || !m_display->IsViewVisible(view))
            continue;
        const QV::GUISurface surface = m_display->GetSurface(view);
        if (surface.width <= 0 || surface.height <= 0)
            continue;
        root->Layout(surface, dt, false);
    }
}

void MenuStateMachine::OnTick(float dt, const QV::Camera*)
{
    // 1. A replaced prompt.
    delete m_previousPrompt;
    m_previousPrompt = nullptr;

    // 2. Panels shown to the room.
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && client->IsActiveState())
        PublishMenuPanelVisibility();
    else
        m_lastPanelBits = -1;

    // 3. The presenter's panels on the narrator display.
    ShowPresenterPanels();

    if (m_states.empty())
        return;

    // The project viewer without a project gives way to the main menu before it ticks.
    if (IsGivenState(k_menuTypeProjectViewer) && !(MenuCurrentProject(m_core)))
    {
        PopBackToBeginning();
        PushState<MainMenuState>();
    }

    m_states.back()->OnTick(dt);

    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    const glm::vec4 white = loader->GetColorVariable("White");
    const glm::vec4 inactive = loader->GetColorVariable("InactiveLightGray");
    const glm::vec4 offWhite = loader->GetColorVariable("OffWhite");
    const bool spatialReality = IsSpatialReality();

    if (m_display)
    {
        const bool pinned = m_display->GetIsLocationLocked();
        for (QV::GUIElement* root : {m_navigationBar, m_viewerPodium})
            if (QV::GUIElement* pin = MenuFind(root, "PinIcon"))
            {
                pin->SetColor(pinned ? white : offWhite);
                pin->SetPicture(pinned ? "pin_off.pvr" : "pin.pvr");
            }

        // The pin and the grab bar place the in-room screen in a headset's room; at the desktop the screen opens
        // in front of the camera every time, and no hand carries it: they are not shown there.
        const int32_t device = DeviceChoice::StateOf(m_core);
        const bool headset = device == k_deviceOculus || device == k_deviceOpenVR;
        const bool grabbable = !m_display->IsViewVisible(k_podiumView) && !spatialReality && headset;
        MenuSetShownAndActive(MenuFind(m_navigationBar, "LockButton"), grabbable);
        MenuSetShownAndActive(MenuFind(m_navigationBar, "GrabBar"), grabbable);

        const bool leftMenuShown = m_display->IsViewVisible(k_leftToolmenuView);
        const bool rightMenuShown = m_display->IsViewVisible(k_rightToolmenuView);
        const int32_t leftSlot = m_toolchain ? m_toolchain->GetActiveSlot(false) : -1;
        const int32_t rightSlot = m_toolchain ? m_toolchain->GetActiveSlot(true) : -1;
        for (int32_t k = 0; k < 3; ++k)
        {
            if (QV::GUIElement* indicator = MenuFind(m_leftToolbar, k_menuIndicatorNames[k]))
                indicator->SetVisible(!leftMenuShown && leftSlot == k);
            if (QV::GUIElement* indicator = MenuFind(m_rightToolbar, k_menuIndicatorNames[k]))
                indicator->SetVisible(!rightMenuShown && rightSlot == k);
        }
    }
    UpdateNavigationBar(spatialReality, white, inactive);
    LayoutViews(dt);
    if (m_display)
        m_display->SetEnabled(m_menuOpen || m_display->IsViewVisible(k_podiumView));

    // Deferred deletions: the states popped since the last update (the top's own OnTick has returned), then
    // the detached elements.
    while (!m_deletionQueue.empty())
    {
        MenuState* state = m_deletionQueue.back();
        m_deletionQueue.pop_back();
        delete state;
        m_deleteComplete = true;
    }
    for (QV::GUIElement* element : m_guiDeletionList)
        delete element;
    m_guiDeletionList.clear();

    if (m_hiddenToolsDirty)
    {
        ShadeToolList();
        m_hiddenToolsDirty = false;
    }

    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (client && world && client->GetState() == MultiplayerClient::Connected && client->GetUserId() >= 0 &&
        client->GetUserId() < 32)
    {
        const uint32_t bits = world->Get(StateSync::Global::AreMenusOpen);
        const bool shared = ((bits >> uint32_t(client->GetUserId())) & 1u) != 0;
        if (shared != m_menuOpen)
            client->UpdateAreMenusOpen(bits, m_menuOpen);
    }

    if (m_toolListContainer)
        for (QV::GUIElement* entry : m_toolListContainer->GetChildren())
            RefreshToolListEntry(entry);

    if (m_promptTimer > 0.0f)
    {
        // A notice counts down in frame time and hides the page's cursor while it shows: the window keeps drawing
        // until it has gone, and draws the frame without it. (A still window drew nothing more once the notice's
        // time ran out, so a "Settings saved" stayed on screen, with no cursor, until the next input.)
        QV::FrameRequests::KeepDrawing();
        m_promptTimer -= dt;
        if (m_promptTimer <= 0.0f && m_display)
            m_display->SetViewVisible(k_promptView, false);
    }

    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const bool playing = IsNarrationPlayingOrPaused() || (m_playback && m_playback->IsLearningModuleRunning());
    if (m_display)
        m_display->SetViewVisible(k_podiumView, playing && !(keyFrames && keyFrames->GetIsCapturing()));
    if (playing)
    {
        RefreshPlaybackControls();
        if (m_playback->GetNarrationState() == IMenuPlayback::k_narrationPlaying)
            UpdateCurrentPresentationTime();
    }
    DrawSeekThumbnail();
}

// [SECTION] render hooks

void MenuStateMachine::DrawView(int32_t view, QV::GUIElement* root, bool cursor)
{
    DrawViewOn(*m_display, view, root, cursor);
}

void MenuStateMachine::DrawViewOn(IMenuDisplay& display, int32_t view, QV::GUIElement* root, bool cursor)
{
    if (!root || !display.IsViewVisible(view))
        return;
    display.Bind(view);
    root->Draw(display.GetProjectionMatrix(view), false);
    if (TextEngine* text = QV::GUIServices::GetTextEngine())
        text->Flush();
    if (cursor)
        display.DrawCursor(view);
    display.UnBind();
}

QV::IGUIRenderer* MenuStateMachine::BeginDrawing()
{
    // The views draw through the GUI renderer in use, or the menus' own GL one for the time of the drawing.
    QV::IGUIRenderer* previousRenderer = QV::GUIServices::GetRenderer();
    if (!previousRenderer)
    {
        if (!m_guiRenderer)
        {
            QV::Shader* quad = QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs");
            if (quad && quad->IsValid())
                m_guiRenderer = std::make_unique<QV::GUIRendererGL>(quad);
        }
        QV::GUIServices::SetRenderer(m_guiRenderer.get());
    }
    return previousRenderer;
}

void MenuStateMachine::EndDrawing(QV::IGUIRenderer* previous)
{
    if (!previous)
        QV::GUIServices::SetRenderer(nullptr);
}

void MenuStateMachine::OnUIPreRender()
{
    if (m_states.empty() || !m_display)
        return;
    QV::IGUIRenderer* previousRenderer = BeginDrawing();
    if (m_menuOpen || m_display->IsViewLocked(k_rightToolmenuView) || m_display->IsViewLocked(k_leftToolmenuView))
    {
        if (!m_viewsDrawnLastFrame)
            m_display->TrigerFadeOut();
        DrawView(k_menuPageView, m_states.back()->GetGUIRoot(), true);
        for (int32_t view = k_navigationBarView; view <= k_podiumView; ++view)
            DrawView(view, GetFurnitureRoot(view), true);
        m_viewsDrawnLastFrame = true;
    }
    else
    {
        m_viewsDrawnLastFrame = false;
    }
    for (int32_t view : {k_wristMenuView, k_leftRadialView, k_rightRadialView, k_promptView, k_toolListView,
                         k_podiumView})
        DrawView(view, GetFurnitureRoot(view), view != k_leftRadialView && view != k_rightRadialView);
    EndDrawing(previousRenderer);
    m_states.back()->OnUIPreRender();

    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    std::shared_ptr<InteractivePoint> handle = m_display->GetHandleObject();
    if (m_menuOpen && client && handle)
    {
        const bool recording = client->GetState() == MultiplayerClient::Recording;
        const bool presenting = client->GetState() == MultiplayerClient::Connected && world &&
                                client->GetUserId() >= 0 &&
                                client->GetUserId() == int32_t(world->Get(StateSync::Global::NarrationMenuState) >> 8);
        if (recording)
            client->UpdateNarrationMenuTransform(handle->GetTransform());
        if (presenting)
            client->UpdateNarrationMenuTransform(handle->GetTransform());
    }
}

void MenuStateMachine::OnUIRender(MenuRenderContext context)
{
    if (m_states.empty())
        return;
    if (m_display)
    {
        if (m_menuOpen)
            m_display->Draw(context, true, false);
        else if (m_display->HasHandleMenu())
            m_display->Draw(context, false, false);
    }
    m_states.back()->OnUIRender(context);
}

void MenuStateMachine::OnNonUIRender(MenuRenderContext context)
{
    // From the top down to the second state: the bottom state is never asked.
    for (size_t i = m_states.size(); i > 1; --i)
    {
        MenuState* state = m_states[i - 1];
        if (state->HasNonUIRender())
        {
            state->OnNonUIRender(context);
            return;
        }
    }
}

void MenuStateMachine::OnAction(int32_t action, int32_t argument)
{
    if (MenuState* top = GetFrontState())
        top->OnAction(action, argument);
    if (m_eventManager)
    {
        QV::GUIPointerButtonEvent release;
        release.pressed = false;
        release.pointerIndex = 0;
        m_eventManager->Dispatch(release, QV::k_allEventsMask);
    }
}

// [SECTION] furniture

QV::GUIElement*& MenuStateMachine::FurnitureSlot(int32_t view)
{
    static QV::GUIElement* s_none = nullptr;
    switch (view)
    {
    case k_navigationBarView: return m_navigationBar;
    case k_rightToolbarView: return m_rightToolbar;
    case k_leftToolbarView: return m_leftToolbar;
    case k_rightToolmenuView: return m_rightToolmenu;
    case k_leftToolmenuView: return m_leftToolmenu;
    case k_podiumView: return m_viewerPodium;
    case k_promptView: return m_prompt;
    case k_toolListView: return m_toolList;
    case k_wristMenuView: return m_wristMenu;
    case k_leftRadialView: return m_leftRadialMenu;
    case k_rightRadialView: return m_rightRadialMenu;
    default: s_none = nullptr; return s_none;
    }
}

QV::GUIElement* MenuStateMachine::GetFurnitureRoot(int32_t view) const
{
    return const_cast<MenuStateMachine*>(this)->FurnitureSlot(view);
}

QV::GUIElement* MenuStateMachine::GetNarratorCopy(int32_t view) const
{
    return view >= k_rightToolbarView && view <= k_leftToolmenuView ? m_narratorCopies[size_t(view - 2)] : nullptr;
}

void MenuStateMachine::ReloadToolbar(QV::EventManager* events)
{
    static constexpr Furniture k_furniture[] = {
        {k_navigationBarView, "NavigationBar.xml", 2}, {k_rightToolbarView, "ToolbarRight.xml", 256},
        {k_leftToolbarView, "ToolbarLeft.xml", 512},   {k_promptView, "Prompt.xml", 128},
        {k_toolListView, "ToolList.xml", 1024},        {k_rightToolmenuView, "ToolmenuRight.xml", 8},
        {k_leftToolmenuView, "ToolmenuLeft.xml", 16},  {k_podiumView, "ViewerPodium.xml", 2048},
    };
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    for (const Furniture& piece : k_furniture)
    {
        QV::GUIElement*& slot = FurnitureSlot(piece.view);
        delete slot;
        slot = loader->LoadDOC(piece.file);
        if (slot && events)
            slot->RegisterEvents(events, piece.mask);
    }

    if (auto* volume = dynamic_cast<QV::GUISlider*>(MenuFind(m_viewerPodium, "VolumeSlider")))
    {
        volume->SetRange(0.0f, 4.0f);
        volume->SetValue(ConfigManager::GetFloatVariable("globalAudioGain"));
    }

    static constexpr const char* k_narratorFiles[4] = {"ToolbarRight.xml", "ToolbarLeft.xml", "ToolmenuRight.xml",
                                                       "ToolmenuLeft.xml"};
    for (size_t i = 0; i < m_narratorCopies.size(); ++i)
    {
        delete m_narratorCopies[i];
        m_narratorCopies[i] = loader->LoadDOC(k_narratorFiles[i]);
    }

    BuildToolList();

    // The narrator's tool bars show the presenter's tools in grey, without labels or slot indicators.
    const glm::vec4 white = loader->GetColorVariable("White");
    for (QV::GUIElement* bar : {m_narratorCopies[0], m_narratorCopies[1]})
    {
        if (!bar)
            continue;
        for (const char* name : {"Tool1Button", "Tool2Button", "Tool3Button"})
        {
            QV::GUIElement* button = bar->GetElement(name);
            if (!button)
                continue;
            button->SetColor(glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
            if (QV::GUIElement* label = button->GetElement("ToolLabel"))
                label->SetVisible(false);
            if (QV::GUIElement* icon = button->GetElement("Icon"))
                icon->SetColor(white);
        }
        for (const char* name : k_menuIndicatorNames)
            if (QV::GUIElement* indicator = bar->GetElement(name))
                indicator->SetVisible(false);
    }
}

void MenuStateMachine::OnEvent(const QV::BasicEvents::GUIPress& event)
{
    if (event.action != "move_menu" || !m_toolchain || !m_display)
        return;
    QV::VR::IControllerPtr controller =
        event.pointerIndex == 0 ? m_toolchain->GetController() : m_toolchain->GetOtherController();
    std::shared_ptr<InteractivePoint> handle = m_display->GetHandleObject();
    if (!controller || !handle)
        return;
    QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const glm::vec3 position = world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
    if (m_toolchain->GrabWithActiveTool(controller, handle, handle->GetTransform(), position))
        m_display->SetIsHandleObjectDragged(true);
}

void MenuStateMachine::OnEvent(const QV::BasicEvents::GUIHover& event)
{
    if (event.action != "viewer_podium_seek")
        return;
    if (!m_seekHovered)
    {
        m_seekHoverPointer = event.pointerIndex;
        m_seekHovered = event.entered;
        m_seekHoverValue = event.value;
    }
    else if (event.pointerIndex == m_seekHoverPointer)
    {
        m_seekHovered = event.entered;
        m_seekHoverValue = event.value;
    }
    // Thick while hovered, whichever pointer it is.
    if (QV::GUIElement* bar = MenuFind(m_viewerPodium, "seek_bar"))
    {
        const float inset = event.entered ? 5.0f : 15.0f;
        bar->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, inset);
        bar->SetConstraint(QV::ConstraintKind::bottom, QV::ConstraintUnit::pt, inset);
    }
}

void MenuStateMachine::PublishMenuPanelVisibility()
{
    if (!m_display)
        return;
    int32_t bits = 0;
    const bool rightLocked = m_display->IsViewLocked(k_rightToolmenuView);
    const bool leftLocked = m_display->IsViewLocked(k_leftToolmenuView);
    if (m_menuOpen)
    {
        const std::pair<int32_t, int32_t> shown[] = {{0, 0}, {1, 1}, {4, 3}, {5, 4}, {2, 8}, {3, 9}};
        for (const auto& [view, bit] : shown)
            if (m_display->IsViewVisible(view))
                bits |= 1 << bit;
    }
    else if (rightLocked || leftLocked)
    {
        if (rightLocked)
            bits |= (1 << 8) | (m_display->IsViewVisible(k_rightToolmenuView) ? 1 << 3 : 0);
        if (leftLocked)
            bits |= (1 << 9) | (m_display->IsViewVisible(k_leftToolmenuView) ? 1 << 4 : 0);
    }
    if ((m_menuOpen || rightLocked || leftLocked) && m_display->IsViewVisible(k_toolListView))
    {
        bits |= 1 << 10;
        if (m_display->GetIsToolListPrimary())
            bits |= 1 << 30;
    }
    if (bits == m_lastPanelBits)
        return;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client)
        client->UpdateMenuPanelVisibility(uint32_t(bits));
    m_lastPanelBits = bits;
}

void MenuStateMachine::DeleteLater(QV::GUIElement* element)
{
    if (element)
        m_guiDeletionList.push_back(element);
}

void MenuStateMachine::SetAreHiddenToolsDirty(bool dirty)
{
    m_hiddenToolsDirty = dirty;
}

void MenuStateMachine::SetShouldRegenerateNarratorMenu()
{
    m_regenerateNarratorMenu = true;
}

void MenuStateMachine::RefreshProjectBaseState()
{
    if (auto* volumeMenu = dynamic_cast<DenseVoxelActionMenuState*>(GetFrontState()))
        volumeMenu->Refresh();
}
