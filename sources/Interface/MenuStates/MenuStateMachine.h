#pragma once

// The in-VR menu system: the stack of menu states (MenuState.h) and the furniture every page shares, shown in the
// views of the main virtual display (navigation bar, a tool bar and a tool menu per hand, viewer podium, prompt,
// tool list, wrist menu, radial menus). Created once by Core; tsApplication::Init wires it (InjectCore), pushes
// the root state and hands over the tool chain, which loads the furniture.
//
// Push and pop protocol:
//   1. PushState constructs the state, gives it the tool chain, writes "PushState: n" (n = depth before the
//      push) to standard output, pauses the old top, appends and enters the new state, registers its page under
//      mask 1 and publishes the menu state.
//   2. PopState writes "PopState: n" (n = depth with the popped state), unregisters the top's page, input
//      callbacks and event subscriptions, calls OnExit, queues the state for deletion (it may be the caller),
//      resumes the new top and publishes.
//   3. The next OnTick deletes the queued states after the top state's own OnTick has returned, so a state may
//      pop itself from its handlers or its OnTick. Reset deletes at once and publishes nothing.
//   4. The bottom state is never popped by the menus: PopBackToBeginning and CloseProject stop at the last state
//      even when no state of the type they look for is on the stack.
//
// Views and event masks (a root's elements are registered under its view's mask; a pointer event carries the
// mask of the view it hits):
//   view 0 page of the top state 1 | 1 navigation bar 2 | 2 right tool bar 256 | 3 left tool bar 512
//   4 right tool menu 8 | 5 left tool menu 16 | 6 viewer podium 2048 | 7 prompt 128 | 8 tool list 1024
//   9 wrist menu 32 | 10, 11 left and right radial menus (not registered)
// The machine's own receivers hear GUI actions under 3994 (views 1 to 8), presses under 2050 (navigation bar and
// podium) and hovers under 2048 (podium).
//
// Publication: after every push and pop the top's type goes to narration recordings (type alone) and, while
// connected and presenting, to the room as (user slot << 8) | type.
//
// Following a narrator (MenuNarratorPanel.cpp): such values, from a played narration or from the room, come back
// through UpdateNarrationMenuState. The machine keeps a paused copy of the followed user's page (types 1 to 6),
// outside the stack, and draws it with that user's navigation bar, tool bars, tool menus and tool list on the
// narrator display, with the followed user's lasers on it; other users' radial menus are drawn at their hands.
//   narrator display views: 0 the copied page | 1 navigation bar | 2, 3 right and left tool bar copies
//   4, 5 right and left tool menu copies | 8 tool list | 12, 13 another user's left and right radial menu
//
// Everything runs on the frame thread.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Volumes/Raster.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/GL/QVGLUtils.h"
#include "Render/Texture/QVTexture.h"
#include "Render/VR/QVVR.h"
#include "Interface/MenuStates/InterfaceServices.h"
#include "TsApi.h"

namespace QV
{
class GUIElement;
class GUILabel;
class Camera;
class FBO;
}
class ChannelControls;
class TextEngine;
class CoreMenuPlayback;
class IMenuDisplay;
class IMenuPlayback;
class IMenuSettingsServices;
class IMenuToolchain;
class InputManager;
class MultiplayerClient;
class VirtualDisplay;
class VirtualDisplayMenuView;
namespace QV
{
class IGUIRenderer;
}
namespace Platform
{
class IWebPageOpener;
}

class TS_API MenuStateMachine : public QV::EventReceiver<QV::BasicEvents::GUIAction>,
                                public QV::EventReceiver<QV::BasicEvents::GUIPress>,
                                public QV::EventReceiver<QV::BasicEvents::GUIHover>
{
public:
    enum View : int32_t
    {
        k_menuPageView = 0,
        k_navigationBarView = 1,
        k_rightToolbarView = 2,
        k_leftToolbarView = 3,
        k_rightToolmenuView = 4,
        k_leftToolmenuView = 5,
        k_podiumView = 6,
        k_promptView = 7,
        k_toolListView = 8,
        k_wristMenuView = 9,
        k_leftRadialView = 10,
        k_rightRadialView = 11,
    };
    static constexpr int64_t k_menuPageMask = 1;
    static constexpr int64_t k_actionMask = 3994;
    static constexpr int64_t k_pressMask = 2050;
    static constexpr int64_t k_hoverMask = 2048;
    // The menu button's input actions (both Ctrl keys), fired on release; with both keys down at once, on the
    // release of the last one (a chord of both is one press of the button).
    static constexpr int k_menuButtonActions[2] = {36, 37};

    MenuStateMachine();
    ~MenuStateMachine() override;
    MenuStateMachine(const MenuStateMachine&) = delete;
    MenuStateMachine& operator=(const MenuStateMachine&) = delete;

    // [Wiring]
    // Stores the core and its input and event managers, registers the menu button, subscribes the receivers
    // and loads the radial menu. Called once, before anything else that needs the core.
    void InjectCore(InterfaceServices* core);
    // The display the menus are drawn on (not owned).
    VirtualDisplay* GetVirtualDisplay() const { return m_virtualDisplay; }
    void SetVirtualDisplay(VirtualDisplay* display);
    // Replaces the display the machine calls by another (tests); null goes back to the virtual display's.
    void SetMenuDisplay(IMenuDisplay* display);
    IMenuDisplay* GetMenuDisplay() const { return m_display; }
    // Replaces the players the podium and the actions call (tests); null goes back to Core's.
    void SetPlayback(IMenuPlayback* playback);
    IMenuPlayback* GetPlayback() const { return m_playback; }
    // What the settings menu calls above the menus (audio devices, HUD, device choice); null goes back to the
    // stand-in that has none. Never null.
    void SetSettingsServices(std::shared_ptr<IMenuSettingsServices> services);
    IMenuSettingsServices& GetSettingsServices() const { return *m_settingsServices; }
    // The narrator display (not owned) and, for tests, a display that stands in for it (null goes back to the
    // narrator display's).
    void SetNarratorVirtualDisplay(VirtualDisplay* display);
    void SetNarratorMenuDisplay(IMenuDisplay* display);
    IMenuDisplay* GetNarratorMenuDisplay() const { return m_narratorDisplay; }
    // What opens web pages in the desktop's browser (the help page's online pages); null goes back to the
    // desktop's opener. Never null.
    void SetWebPageOpener(std::shared_ptr<Platform::IWebPageOpener> opener);
    Platform::IWebPageOpener& GetWebPageOpener() const { return *m_webPageOpener; }
    // Stores the tool chain (handed to every state pushed later) and reloads the furniture.
    void SetToolchain(const std::shared_ptr<IMenuToolchain>& toolchain);
    const std::shared_ptr<IMenuToolchain>& GetToolchain() const { return m_toolchain; }
    // Replaces a radial menu root (not owned, not deleted).
    void SetRadialMenuRoot(QV::GUIElement* root, bool right);
    void UpdateScreenSize(const QV::ScreenBufferSizes& sizes);
    InterfaceServices* GetServices() const { return m_core; }
    QV::EventManager* GetEventManager() const { return m_eventManager; }
    InputManager* GetInputManager() const { return m_inputManager; }

    // [Stack]
    template <class T>
    T* PushState()
    {
        T* state = new T(this);
        PushNewState(state);
        return state;
    }
    // Pushes the state of that type: 0 root, 1 main menu, 2 settings, 3 volume menu, 4 channel colours,
    // 5 transfer-function editor, 6 help, 7 project viewer, 8 tool selection, 10 multiple choice, 11 survey; any
    // other type (the mesh review list, which shares type 0, is pushed by its class) gets a page-less state of
    // that type.
    virtual void PushState(int32_t type);
    // What a button of the menus pushes: the state of that type when it shows a page of its own; otherwise the
    // stack stays as it is and a notice on the prompt view says so (false). A page-less state on top would
    // leave the page view showing the paused page beneath it, which then answers nothing.
    bool PushPage(int32_t type);
    // True for the types whose state shows a page (or, for the root and the viewer, needs none).
    static bool HasPage(int32_t type);
    virtual void PopState();
    // Pops down to the root state (no project) or the project viewer (a project is open).
    virtual void PopBackToBeginning();
    // Exits and deletes every state at once.
    virtual void Reset();
    // Stops playback, clears the shared project state and goes back to the main menu over the root state.
    void CloseProject();
    // Tells the room that neither project is open any more: no names, no render settings, no colours.
    static void ShareNoOpenProject(MultiplayerClient& client);
    // The top state; null on an empty stack.
    MenuState* GetFrontState() const { return m_states.empty() ? nullptr : m_states.back(); }
    size_t GetStackSize() const { return m_states.size(); }
    // The state at `index` from the bottom of the stack (0), null past the top.
    MenuState* GetStateAt(size_t index) const { return index < m_states.size() ? m_states[index] : nullptr; }
    // The types of the states on the stack, bottom first.
    std::vector<uint8_t> GetStackTypes() const;
    bool IsBaseState() const { return m_states.size() == 1; }
    bool IsGivenState(int32_t type) const;
    bool IsProjectBaseState() const { return IsGivenState(k_menuTypeVolume); }
    bool IsProjectViewerState() const { return IsGivenState(k_menuTypeProjectViewer); }
    bool IsDeleteComplete() const { return m_deleteComplete; }
    // Empties the stack and puts the root state and, for another type, a state of that type on it, without
    // calls through the virtual interface.
    void SetFrontStateTypeForTest(int32_t type);

    // [Menu button]
    bool IsMenuOpen() const { return m_menuOpen; }
    virtual void SetIsMenuOpen(bool open, bool refreshDisplays = true);
    void SetMenuButtonEnabled(bool enabled) { m_menuButtonEnabled = enabled; }
    bool IsMenuButtonEnabled() const { return m_menuButtonEnabled; }
    // Opens or closes the menu; on the root state it pushes the main menu, on the project viewer the volume menu.
    void OnMenuButton();
    // The menu button with "demoMode" lifted for the press.
    void OnMenuButtonOverrideDemo();

    // [Frame hooks]
    // The per-frame update (camera unused).
    void OnTick(float dt, const QV::Camera* camera = nullptr);
    // Draws the visible furniture and the top page into their views.
    void OnUIPreRender();
    void OnUIRender(MenuRenderContext context);
    void OnNonUIRender(MenuRenderContext context);
    // The front end's action: to the top state, then a pointer-button release of pointer 0 to every subscriber.
    void OnAction(int32_t action, int32_t argument);

    // [Furniture]
    // (Re)loads the furniture of views 1 to 8 and the narrator copies, registered with `events`.
    void ReloadToolbar(QV::EventManager* events);
    // The furniture root of a view (1 to 11), or null.
    QV::GUIElement* GetFurnitureRoot(int32_t view) const;
    QV::GUIElement* GetToolMenuRoot(bool right) const { return GetFurnitureRoot(right ? 4 : 5); }
    QV::GUIElement* GetNarratorCopy(int32_t view) const;
    void OnEvent(const QV::BasicEvents::GUIAction& event) override;
    void OnEvent(const QV::BasicEvents::GUIPress& event) override;
    void OnEvent(const QV::BasicEvents::GUIHover& event) override;
    // Sends the visible panels to the room when they changed; -1 is remembered while multiplayer is off.
    void PublishMenuPanelVisibility();
    int32_t GetLastPublishedPanelBits() const { return m_lastPanelBits; }
    bool IsSeekBarHovered() const { return m_seekHovered; }
    int32_t GetSeekHoverPointer() const { return m_seekHoverPointer; }
    float GetSeekHoverValue() const { return m_seekHoverValue; }
    // An element detached by the furniture, deleted by the next OnTick.
    void DeleteLater(QV::GUIElement* element);
    // Rebuilds the wrist menu's channel check boxes (at most four), or removes the panel (view 9 hidden): it is
    // built only for more than one channel, no attached project, a virtual display and not the spatial display.
    virtual void ReloadWristMenu(int32_t channelCount, bool attachedProjectExists);
    // The wrist menu's channel controls (made by InjectCore).
    ChannelControls* GetWristMenu() const { return m_channelControls.get(); }
    // The tool list is shaded again at the next OnTick.
    virtual void SetAreHiddenToolsDirty(bool dirty);
    virtual void SetShouldRegenerateNarratorMenu();

    // [Narrator panel] (MenuNarratorPanel.cpp)
    // A followed user's menu state, (user slot << 8) | type, from a played narration or the room.
    virtual void UpdateNarrationMenuState(uint16_t value);
    // Per frame, after OnUIPreRender: the narrator display's views. Then, in every scene pass, the narrator
    // display and the other users' radial menus.
    void OnNarratorUIPreRender();
    void OnNarratorUIRender(MenuRenderContext context);
    // Fills the narrator copy of the hand's tool menu with the followed user's tool of that hand.
    void ShowNarratorTool(bool primary);
    bool IsNarratorMode() const { return m_narratorMode; }
    int32_t GetFollowedUser() const { return m_followedUser; }
    // The paused copy of the followed user's page, or null.
    MenuState* GetNarratorState() const { return m_narratorState.get(); }
    const std::string& GetNarratorToolName(bool primary) const
    {
        return primary ? m_narratorRightTool : m_narratorLeftTool;
    }
    // Where another user's radial menu of that hand is drawn (taken when it opened).
    const glm::mat4& GetNarratorRadialTransform(int32_t user, bool right) const;
    // The volume menu re-reads the project's render settings.
    virtual void RefreshProjectBaseState();
    // The virtual display closed its tool list: the dropdown buttons of both tool bars lose their selected flag.
    virtual void ToolListClosed();

    // [Tool slots and the tool list]
    // Shows the named tool as the hand's current tool: makes it current in the tool chain, resets the hand's
    // slot buttons and indicators, fills the active slot's button and the tool menu's name and icon, and plugs
    // the tool's own menu page (or its description) into the tool menu. The outgoing tool's page is paused.
    virtual void SetTool(bool primary, const std::string& name);
    // The wrist menu and the menus of the project-dependent tools are reloaded, then both hands' tools shown
    // again.
    virtual void ReloadProjectDependentMenus(int32_t channelCount);
    // Rebuilds the tool list's entries from the tool chain's tools (called by ReloadToolbar).
    void BuildToolList();
    // Every tool-list entry posts the choice for the primary or the secondary hand.
    void SetToolListHand(bool primary);
    // Colours an entry white, or dark grey when its name is in `unavailable`.
    static void ShadeUnavailableToolButton(QV::GUIElement* entry, const std::vector<std::string>& unavailable);
    // The container of the tool list's entries, or null.
    QV::GUIElement* GetToolListContainer() const { return m_toolListContainer; }

    // [Viewer podium]
    // Rebuilds the podium for what plays now (name, total time, the presentation's seek ranges and marks).
    void ReloadViewerPodium();
    // Enables the controls that the playing kind allows.
    void ReloadSeekableUIElements();
    // Shows `time` (k_currentPlaybackTime: the player's) and, with updateSeekBar, moves the seek bar there.
    static constexpr float k_currentPlaybackTime = -2147483648.0f;
    void UpdateCurrentPresentationTime(float time = k_currentPlaybackTime, bool updateSeekBar = true,
                                       int32_t highlightedItem = -1);
    void UpdatePlaybackSpeed();
    // Seek-bar fraction to (item, seconds) and back.
    std::pair<int32_t, float> SeekFractionToPosition(float fraction) const;
    float SeekPositionToFraction(float seconds) const;
    const std::vector<std::pair<float, float>>& GetSeekRanges() const { return m_seekRanges; }
    // Whole seconds as "m:ss".
    static std::string FormatPlaybackTime(int64_t seconds);
    // The seek preview, while a pointer hovers the seek bar of a narration or presentation that plays: what it
    // shows for a hover at `fraction` (a scene item's name, else the picture recorded there, with the time it
    // stands for, within the whole), and its drawing above the bar (frame thread, with the GL context).
    struct SeekThumbnailContent
    {
        Raster picture;
        std::string sceneName;
        float seconds = 0.0f;
    };
    SeekThumbnailContent SeekThumbnailAt(float fraction) const;
    bool SeekThumbnailWanted() const;
    void DrawSeekThumbnail();

    // [Prompt]
    // The confirmation prompt: the first button carries `firstText` and `first`, the second `secondText` and
    // `second`, the third `thirdText` and `third`; a button shows only with a callback. False (nothing shown)
    // while the prompt view is already showing.
    virtual bool ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                            const std::string& secondText, const std::string& thirdText,
                            const std::function<void()>& first, const std::function<void()>& second,
                            const std::function<void()>& third, const QV::TexturePtr& image);
    // The dictation prompt; option 1's callback answers "promptOption1", option 2's "promptOption2".
    virtual bool ShowVoicePrompt(const std::string& text, const std::string& option1Text,
                                 const std::string& option2Text, const std::function<void()>& option1,
                                 const std::function<void()>& option2);
    // The root of the GUI shown in the prompt view; null before the first prompt and before the furniture loads.
    QV::GUIElement* GetPromptRoot() const { return m_prompt; }
    virtual bool ShowPrompt(const std::string& message, const std::string& title, const std::string& firstText,
                            const std::string& secondText, const std::string& thirdText,
                            const std::function<void()>& first, const std::function<void()>& second,
                            const std::function<void()>& third);
    // A notice without options, hidden after `seconds` (not positive: no limit).
    virtual bool ShowPrompt(const std::string& text, float seconds);
    // A panel read from `file` whose "prompt_setter" actions go to `setter` at once; height in prompt rows.
    virtual bool ShowSetterPrompt(const std::string& file, const std::function<void()>& first,
                                  const std::function<void()>& second,
                                  const std::function<void(const QV::BasicEvents::GUIAction&)>& setter,
                                  float heightUnits);
    // Sets the text of the current prompt's label named `label.first`.
    void UpdateSetterPromptLabels(const std::pair<std::string, std::string>& label);
    // Changes the current prompt's element named `parameter.first`: type 0 slider value, 1 draggable position (in
    // the range of the element it moves in), 2 material colour (the element's colour when it has no material),
    // 3 element colour, 4 the "Textbox" text (the name is the text). Too few values: nothing.
    void UpdateSetterPromptParameter(const std::pair<std::string, std::vector<float>>& parameter, int32_t type);
    // A GUI action of the prompt view; false when it is not a prompt answer.
    virtual bool OnPromptAction(const std::string& action);
    // A key of the prompt's keyboard ("keyboard_key" with the key as argument): types into the prompt's
    // "Textbox". "back" removes the last character, "clear" empties the text, "space" types a space, "shift"
    // makes the next letter a capital (pressed again, it does not); anything else is typed as it is.
    void OnKeyboardKey(const std::string& key);
    bool IsKeyboardShifted() const { return m_keyboardShift; }
    // Seconds until the prompt hides itself; not positive: no limit.
    void SetPromptTimer(float seconds) { m_promptTimer = seconds; }
    float GetPromptTimer() const { return m_promptTimer; }

private:
    struct Furniture
    {
        int32_t view;
        const char* file;
        int64_t mask;
    };

    void PushNewState(MenuState* state);
    MenuState* MakeStateOfType(int32_t type);
    // Unregisters the state's page, input callbacks and subscriptions, then calls its OnExit.
    void DetachState(MenuState* state);
    // Pops while the top's type differs from `type`, never the last state.
    void PopWhileTopIsNot(int32_t type);
    void PublishMenuState();
    void ResetStack();
    bool OpenPrompt(const char* file);
    QV::GUIElement*& FurnitureSlot(int32_t view);
    void LoadFurniture(QV::EventManager* events);
    void UpdateNavigationBar(bool spatialReality, const glm::vec4& white, const glm::vec4& inactive);
    void LayoutViews(float dt);
    void DrawView(int32_t view, QV::GUIElement* root, bool cursor);
    void DrawViewOn(IMenuDisplay& display, int32_t view, QV::GUIElement* root, bool cursor);
    // Draws the seek preview's page for `content` into its frame buffer; false when the buffer cannot be made.
    bool DrawSeekThumbnailPage(const SeekThumbnailContent& content, const std::string& timeText, QV::GUIElement& image,
                               QV::GUILabel& sceneName, QV::GUILabel& timeLabel, TextEngine& engine);
    // The GUI renderer the views are drawn with: the one in use, else the menus' own GL one until EndDrawing.
    QV::IGUIRenderer* BeginDrawing();
    void EndDrawing(QV::IGUIRenderer* previous);
    // [Narrator panel] (MenuNarratorPanel.cpp)
    void ShowPresenterPanels();
    void DropNarratorState();
    void PlaceNarratorLasers();
    void UpdateNarratorToolNames();
    bool IsSpatialReality() const;
    bool IsNarrationPlayingOrPaused() const;
    // [Actions] (MenuActionTable.cpp)
    bool HandleFurnitureAction(const QV::BasicEvents::GUIAction& event);
    void OpenPage(int32_t type);
    void ShowExitPrompt();
    void ToggleMute();
    void SeekTo(const QV::BasicEvents::GUIAction& event);
    void ToggleViewLock(int32_t view, QV::GUIElement* root, const char* button);
    void ToggleLocationLock();
    void OnToolSlotButton(bool primary, int32_t slot);
    void OnToolListDropdown(bool primary, int32_t slot);
    void OnToolListChoice(bool primary, const std::string& tool);
    // [Tool list] (MenuToolSlots.cpp)
    void RefreshToolListEntry(QV::GUIElement* entry);
    void ShadeToolList();
    // [Podium] (MenuViewerPodium.cpp)
    void RefreshPlaybackControls();
    // Brings the prompt view's geometry in step: `height` in display units, then shows view 7.
    void FinishPrompt(float height);

    // The GUI renderer the views are drawn with when none is installed (made on first use, GL context current).
    std::unique_ptr<QV::IGUIRenderer> m_guiRenderer;
    std::function<void()> m_promptCallbacks[3];
    std::function<void(const QV::BasicEvents::GUIAction&)> m_setterCallback;
    bool m_keyboardShift = false;
    std::vector<MenuState*> m_states;
    std::vector<MenuState*> m_deletionQueue;
    InputManager* m_inputManager = nullptr;
    QV::EventManager* m_eventManager = nullptr;
    VirtualDisplay* m_virtualDisplay = nullptr;
    std::unique_ptr<VirtualDisplayMenuView> m_virtualDisplayView;
    IMenuDisplay* m_display = nullptr;
    std::unique_ptr<CoreMenuPlayback> m_corePlayback;
    IMenuPlayback* m_playback = nullptr;
    std::shared_ptr<IMenuSettingsServices> m_settingsServices;
    std::unique_ptr<ChannelControls> m_channelControls;
    QV::ScreenBufferSizes m_screenSizes{};
    bool m_viewsDrawnLastFrame = false;
    InterfaceServices* m_core = nullptr;

    // Owned roots of views 1 to 9; the radial roots (views 10, 11) are not owned once replaced.
    QV::GUIElement* m_navigationBar = nullptr;
    QV::GUIElement* m_rightToolbar = nullptr;
    QV::GUIElement* m_leftToolbar = nullptr;
    QV::GUIElement* m_rightToolmenu = nullptr;
    QV::GUIElement* m_leftToolmenu = nullptr;
    QV::GUIElement* m_wristMenu = nullptr;
    QV::GUIElement* m_leftRadialMenu = nullptr;
    QV::GUIElement* m_rightRadialMenu = nullptr;
    std::unique_ptr<QV::GUIElement> m_ownedLeftRadial;
    std::unique_ptr<QV::GUIElement> m_ownedRightRadial;
    QV::GUIElement* m_viewerPodium = nullptr;
    QV::GUIElement* m_prompt = nullptr;
    QV::GUIElement* m_previousPrompt = nullptr;
    QV::GUIElement* m_toolList = nullptr;
    // Grey copies of the tool bars and tool menus (views 2 to 5) for the narrator display; never registered.
    std::array<QV::GUIElement*, 4> m_narratorCopies{};
    std::shared_ptr<IMenuToolchain> m_toolchain;
    // The tool list's entries (in m_toolList) and which hand the entries post for.
    QV::GUIElement* m_toolListContainer = nullptr;
    bool m_toolListEntriesPrimary = true;

    bool m_hiddenToolsDirty = false;
    bool m_deleteComplete = true;
    std::vector<QV::GUIElement*> m_guiDeletionList;
    int32_t m_lastPanelBits = 0;
    bool m_menuOpen = false;
    bool m_menuButtonEnabled = true;
    // The menu button's keys held now: bit i for k_menuButtonActions[i].
    uint8_t m_heldMenuKeys = 0;
    float m_promptTimer = 0.0f;
    float m_rememberedAudioGain = 1.0f;
    bool m_seekHovered = false;
    int32_t m_seekHoverPointer = 0;
    float m_seekHoverValue = 0.0f;
    float m_lastSeekValue = 0.0f;
    std::vector<std::pair<float, float>> m_seekRanges;
    std::unique_ptr<QV::GUIElement> m_sceneTickTemplate;
    std::unique_ptr<QV::GUIElement> m_seekThumbnailPage;
    std::unique_ptr<QV::FBO> m_seekThumbnailBuffer;
    QV::TexturePtr m_seekThumbnailTexture;
    SeekThumbnailContent m_seekThumbnailShown;
    std::string m_seekThumbnailTime;
    // The page's grey, where no picture was recorded.
    glm::vec4 m_seekThumbnailGrey{0.23f, 0.23f, 0.23f, 1.0f};
    std::shared_ptr<Platform::IWebPageOpener> m_webPageOpener;

    // [Narrator panel]
    VirtualDisplay* m_narratorVirtualDisplay = nullptr;
    std::unique_ptr<VirtualDisplayMenuView> m_narratorDisplayView;
    IMenuDisplay* m_narratorDisplay = nullptr;
    bool m_narratorMode = false;
    bool m_narratorShownLastFrame = false;
    int32_t m_followedUser = 0;
    std::string m_narratorRightTool;
    std::string m_narratorLeftTool;
    std::unique_ptr<MenuState> m_narratorState;
    bool m_regenerateNarratorMenu = false;
    QV::VR::IControllerPtr m_narratorLeftController;
    QV::VR::IControllerPtr m_narratorRightController;
    std::array<glm::mat4, 32> m_leftRadialTransforms;
    std::array<glm::mat4, 32> m_rightRadialTransforms;
    uint32_t m_leftRadialBits = 0;
    uint32_t m_rightRadialBits = 0;
    // Counts UpdateNarrationMenuState calls: a queued removal of the copy runs only if no value came after it.
    uint64_t m_narrationRequests = 0;
    // Lets queued completions find out whether the machine still stands.
    std::shared_ptr<MenuStateMachine*> m_life;
};
