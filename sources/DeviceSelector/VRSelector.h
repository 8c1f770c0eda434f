#pragma once

// The device choice: which display device runs, its creation and replacement, and the window and kiosk options
// that belong to the display (full screen, child-window mode, hiding, automatic binding of the OpenVR headset,
// the VR-off timer, dashboard reporting, the audio-device defaults).
//
// States: 0 none (NullVR), 1 selecting (NullVR, the device buttons shown; also after a failed attempt),
// 2 Oculus, 3 OpenVR, 4 anaglyph (AnaglyphVR), 5 spatial-reality display. There is always a device from Init on.
//
// The headset and spatial-display devices are made by one factory per state (2, 3, 5). Without a registered
// factory, states 2 and 3 make the built-in headsets over the platform's runtime layers (Platform/VRRuntimes.h:
// "not available" here unless the simulated runtimes are chosen); state 5 asks its runtime layer to start and
// fails with its text. A failed start falls back to state 1 with a red message and a working NullVR.
//
// The selection window ("VRSelector.xml", drawn over the desktop window) shows the VR button, the device buttons,
// the screenshot, split-eye, full-screen and microphone toggles, the message line and the open project's title.
// Its elements post their actions into a queue of the window's own; the desktop's mouse reaches them only
// through the selector (OnMouseButton, OnMouseMove).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Render/GL/QVGLUtils.h"
#include "Render/Texture/QVTexture.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

class DeviceServices;
class MenuStateMachine;
class Toolchain;
namespace QV
{
class EventManager;
class GUIElement;
class GUIRendererGL;
}
namespace Platform
{
class IWindowPlacement;
class IProcessControl;
}

class TS_API VRSelector
{
public:
    enum State : int32_t
    {
        None = 0,
        Selecting = 1,
        Oculus = 2,
        OpenVR = 3,
        Anaglyph = 4,
        SpatialReality = 5,
    };

    // Makes the device of a headset or spatial-display state, or returns null with the reason in `error`. The
    // selector then runs Init (window size) and IsReady on what it got.
    using DeviceFactory = std::function<std::shared_ptr<QV::VR>(std::string& error)>;
    // Registers the factory of state 2, 3 or 5 for every selector; an empty function removes it.
    static void SetDeviceFactory(int32_t state, DeviceFactory factory);

    static constexpr float k_autoBindSeconds = 20.0f;
    static constexpr float k_autoBindLocalSeconds = 3.0f;
    static constexpr float k_monitorSeconds = 35.0f;
    static constexpr float k_reportSeconds = 10.0f;
    static constexpr float k_pullSeconds = 5.0f;
    static constexpr float k_staleSeconds = 1200.0f;
    // The most TrySetState (state, char*) writes, the terminating NUL included.
    static constexpr size_t k_errorBufferSize = 256;
    // The dots per inch the selection window's texts are drawn at over the desktop picture; its layout measures
    // the labels sized to their text (the buttons' hints) at it too.
    static constexpr int k_windowTextDPI = 92;

    // `core` may be null (tests of the state logic): the steps that reach Core's objects are then skipped.
    explicit VRSelector(DeviceServices* core);
    virtual ~VRSelector();
    VRSelector(const VRSelector&) = delete;
    VRSelector& operator=(const VRSelector&) = delete;

    // Keeps the three, creates the NullVR device; state 0.
    void Init(QV::EventManager* events, MenuStateMachine* menus, std::shared_ptr<Toolchain> toolchain);
    // Per frame: timers, messages, auto-bind and the kiosk reports, the VR-off countdown.
    void Update(QV::ScreenBufferSizes& sizes, const glm::vec2& pointScale, float dt);
    // Draws the selection window over the desktop picture (and the open project's title).
    void Draw();

    // The selection window's handlers: an element's action with its on flag; the desktop's mouse button
    // (0 left; phase 1 press, 2 release) and cursor (window pixels, y down).
    void OnGUIAction(const std::string& action, bool on);
    void OnMouseButton(int button, int phase);
    void OnMouseMove(float x, float y, int windowWidth, int windowHeight);
    // True while the desktop's cursor is over one of the window's shown buttons: they lie over the room's
    // picture, so a click there is theirs.
    bool IsCursorOnWindowButton() const;
    // An element of the selection window; null before Init or when the file lacks it.
    QV::GUIElement* GetWindowElement(const std::string& name) const;
    // The project title's text style for a frame buffer of that many points, and its alpha (0 to 255) that
    // many seconds after the intro sequence ended.
    static const char* TitleStyle(float widthPoints, float heightPoints);
    static int TitleAlpha(float seconds);

    // True when the state reached equals the one asked for.
    bool TrySetState(int32_t state);
    // The same, without the final placement of the virtual display and the swap interval. For state 3 the
    // runtime's error text is written to `error`: at most k_errorBufferSize bytes, the NUL included (the buffer
    // must hold that many); null writes nothing.
    bool TrySetState(int32_t state, char* error);
    bool TrySetState(int32_t state, std::string& error);

    std::shared_ptr<QV::VR> GetVR() const { return m_device; }
    int32_t GetCurrentState() const { return m_state; }
    bool ShouldUseVirtualDisplay() const;
    bool ShouldUseHeadTrackedPointer() const { return m_state == Oculus; }
    int32_t GetLastDeviceState() const { return m_lastDeviceState; }

    bool GetFullscreen();
    void SetFullscreen(bool on);
    bool GetIsHidden() const { return m_hidden; }
    void SetIsHidden(bool hidden) { m_hidden = hidden; }
    bool GetAutoBindSteamVR() const { return m_autoBind; }
    void SetAutoBindSteamVR(bool on) { m_autoBind = on; }
    bool GetAutoBindSteamVRLocal() const { return m_autoBindLocal; }
    // Switching it on also opens the first library project whose file exists.
    void SetAutoBindSteamVRLocal(bool on);
    bool GetReportToDashboard() const { return m_reportToDashboard; }
    // Passed to the concierge; switching it on turns "demoMode" off.
    void SetReportToDashboard(bool on);
    void SetVrOffTimer(float seconds) { m_vrOffTimer = seconds; }

    // Selects the capture and playback devices named by "defaultAudioInput" and "defaultAudioOutput" when they
    // are present and not selected already.
    void ApplyAudioDefaults();

    // The platform layers; by default none is set and their steps do nothing.
    void SetWindowPlacement(std::shared_ptr<Platform::IWindowPlacement> placement) { m_placement = placement; }
    void SetProcessControl(std::shared_ptr<Platform::IProcessControl> control) { m_processControl = control; }
    // Core's ResetProjectSelection, installed by Core (the selector stands below it).
    void SetProjectSelectionReset(std::function<void()> reset) { m_resetProjectSelection = std::move(reset); }

    // The selection window's state.
    const std::string& GetMessage() const { return m_message; }
    const glm::ivec4& GetMessageColor() const { return m_messageColor; }
    // Shows a message that clears itself after `seconds` (0 keeps it).
    void SetMessage(const std::string& message, const glm::ivec4& color, float seconds);
    bool GetMuteButtonOn() const { return m_muteButtonOn; }
    const glm::vec4& GetMuteButtonColor() const { return m_muteButtonColor; }
    bool GetFullscreenButtonOn() const { return m_fullscreenButtonOn; }
    float GetTitleTime() const { return m_titleTime; }
    const QV::ScreenBufferSizes& GetSizes() const { return m_sizes; }

private:
    void CreateNullVR();
    void CreateAnaglyphVR();
    bool CreateHeadsetDevice(int32_t state, std::string& error);
    // The spatial-reality display over the runtime layers, its window calls bound to this device choice.
    std::shared_ptr<QV::VR> CreateSRDVR();
    void EnterDeviceState(int32_t state);
    // A headset chosen in the window: its head stands on the room's floor and faces the project at its place.
    void FaceTheProjectFromTheFloor();
    void ShowHelpPicture(int32_t state);
    void FailDevice(const char* message);
    void BuildWindow();
    void RefreshWindow();
    void LayOutWindow();
    void DrawProjectTitle();
    void TakeScreenshot();
    void ReloadWristMenu();
    void ApplySwapInterval();
    bool SetState(int32_t state, std::string& error, bool finalSteps);
    void AutoBind();
    void KioskTimers(float dt);
    void StopRuntimeMonitor();
    void ReportPresentation(const std::string& user, const std::string& admin, bool headsetActive);
    std::string GetUserID() const;
    void ClearMessage();

    DeviceServices* m_core;
    QV::EventManager* m_events = nullptr;
    MenuStateMachine* m_menus = nullptr;
    std::shared_ptr<Toolchain> m_toolchain;
    std::shared_ptr<QV::VR> m_device;
    std::shared_ptr<Platform::IWindowPlacement> m_placement;
    std::shared_ptr<Platform::IProcessControl> m_processControl;
    std::function<void()> m_resetProjectSelection;
    QV::ScreenBufferSizes m_sizes;
    int32_t m_state = None;
    int32_t m_lastDeviceState = None;
    std::string m_message;
    glm::ivec4 m_messageColor{255, 255, 255, 255};
    float m_messageTime = 0.0f;
    float m_vrOffTimer = 0.0f;
    float m_titleTime = 0.0f;
    bool m_hidden = false;
    bool m_autoBind = false;
    bool m_autoBindLocal = false;
    bool m_reportToDashboard = false;
    bool m_monitorStopped = false;
    bool m_kioskFullscreenDone = false;
    bool m_muteButtonOn = false;
    glm::vec4 m_muteButtonColor{1.0f};
    bool m_fullscreenButtonOn = false;
    float m_bindTimer = 0.0f;
    float m_reportTimer = 0.0f;
    float m_monitorTimer = 0.0f;
    float m_pullTimer = 0.0f;
    float m_idleTimer = 0.0f;
    // The selection window: its tree, the elements by name, the queue its elements post into, the listener
    // that hands their actions and the desktop's mouse to this selector, and the VR button's three icons.
    class WindowEvents;
    std::unique_ptr<QV::EventManager> m_windowEvents;
    std::unique_ptr<QV::GUIElement> m_window;
    std::unique_ptr<WindowEvents> m_windowListener;
    std::unique_ptr<QV::GUIRendererGL> m_windowRenderer;
    std::map<std::string, QV::GUIElement*> m_windowElements;
    QV::TexturePtr m_iconOff, m_iconOn, m_iconNotSelected;
    int m_promptStyle = 0;
    glm::vec2 m_pointScale{1.0f};
    // Work queued for a later frame holds a weak reference to this, so it does nothing once the selector is gone.
    std::shared_ptr<VRSelector*> m_self = std::make_shared<VRSelector*>(this);
};
