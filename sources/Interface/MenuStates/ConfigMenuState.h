#pragma once

// The settings menu (menu type 2): five tabs on the menu page (General, Rendering, Video, Audio, Controller),
// each bound to configuration keys, the room, the shared room state and the audio devices. The frame is
// "ConfigMenu.xml" with an element "TabContent"; each tab is a page file whose "ScrollingList" is moved under
// "TabContent" while the tab shows. The pages stay loaded for the life of the state; the state owns every
// "ScrollingList" and lends the shown one to "TabContent".
//
// Every change made through a control is stored at once (set, save "config.xml", change callback); sliders store
// only the release. A reset restores a tab's group of keys from "DefaultVarConfig.xml" without calling the
// change callback. While the multiplayer client is connected the room controls show the shared room; changes
// are shared while it is connected or recording.
//
// Files: ConfigMenuState.cpp (entering, tabs, the rebuild, prompts, exhibit mode, the identity block, the tick),
// ConfigMenuTabs.cpp (each tab's controls and handlers), ConfigMenuRoom.cpp (the room block), ConfigMenuAudio.cpp
// (device lists and meters). Everything runs on the frame thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Interface/MenuStates/MenuOptionTables.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class GeometryRenderer;
class IMenuSettingsServices;
class MultiplayerClient;
class RoomManager;
namespace StateSync
{
class WorldState;
}

class TS_API ConfigMenuState final : public MenuState, public QV::GUIActionListener
{
public:
    using ActionHandler = std::function<void(const QV::BasicEvents::GUIAction&)>;
    enum Tab : int32_t
    {
        k_generalTab = 0,
        k_renderingTab = 1,
        k_videoTab = 2,
        k_audioTab = 3,
        k_controllerTab = 4,
    };
    static constexpr int32_t k_tabCount = 5;
    static constexpr float k_devicePollSeconds = 0.2f;
    // Widest microphone name in the "Large" style, pixels.
    static constexpr int32_t k_microphoneNameWidth = 426;

    explicit ConfigMenuState(MenuStateMachine* owner);
    ~ConfigMenuState() override;
    // The machine's event manager (not the one the listener was last subscribed to).
    using MenuState::GetEventManager;

    // [MenuState]
    void OnEnter() override;
    void OnTick(float dt) override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeConfig; }

    // Rebuilds the shown tab: its page under "TabContent", its controls from the stored values, its handlers.
    void Reload();
    void OnGUIAction(const QV::BasicEvents::GUIAction& event) override;
    // Every tab button transparent; with `labels` also the plain tab texts.
    void ResetTabButtons(bool labels);

    // [Inspection]
    int32_t GetCurrentTab() const { return m_currentTab; }
    const std::map<std::string, ActionHandler>& GetActionMap() const { return m_actions; }
    const std::vector<MenuOptions::CaptureResolution>& GetResolutions() const { return m_resolutions; }
    // How often each device list was built.
    int32_t GetInputListBuilds() const { return m_inputListBuilds; }
    int32_t GetOutputListBuilds() const { return m_outputListBuilds; }

private:
    struct TabInfo
    {
        const char* button;
        const char* label;
        const char* plain;
        const char* selected;
        const char* page;
    };
    static const std::array<TabInfo, k_tabCount> k_tabs;

    // [Frame]
    void SelectTab(int32_t tab);
    void BindCommonActions();
    void FillIdentityBlock();
    void ShowResetPrompt(const char* tabName, const std::vector<const char*>& keys,
                         const std::function<void()>& before);
    void OnExhibitMode(const QV::BasicEvents::GUIAction& event);
    void UpdateMicrophoneFills();

    // [Tabs]
    void BuildGeneralTab();
    void BuildRenderingTab();
    void BuildVideoTab();
    void BuildAudioTab();
    void BuildControllerTab();
    // A check box that shows a bool key and stores its checked flag.
    void BindCheckBox(const char* element, const char* action, const char* key,
                      std::function<void(bool)> after = {});
    // A slider over a float key: stores on release (then `after`), label and knob follow every event.
    void BindSlider(const char* action, const char* slider, const char* label, const char* key, const char* format,
                    bool percent, std::function<void(float)> after = {});
    void FillSlider(const char* slider, const char* label, float value, const char* format, bool percent);

    // [Room]
    void FillRoomBlock();
    void FillRoomBrightness();
    void FillTable();
    void BindRoomActions();
    bool IsConnected() const;
    bool IsSharing() const;
    int32_t CurrentSkybox() const;
    bool SharedKept() const;

    // [Video]
    bool IsCapturing() const;
    void RefreshCaptureLabels();

    // [Audio]
    void BuildDeviceList(bool input);
    void PollDevices();
    void UpdateInputMeter();

    // [Helpers]
    QV::GUIElement* Find(const std::string& name) const;
    template <class T>
    T* FindAs(const std::string& name) const
    {
        return dynamic_cast<T*>(Find(name));
    }
    void SetText(const std::string& element, const std::string& text);
    void SetValueText(const std::string& element, const std::string& text);
    void SetChecked(const std::string& element, bool checked);
    void SetSlider(const std::string& element, float value);
    void SetColorVariable(QV::GUIElement* element, const std::string& variable);
    IMenuSettingsServices& Services() const;
    MultiplayerClient* Client() const;
    RoomManager* Room() const;
    StateSync::WorldState* World() const;
    void ShowHudMessage(const std::string& text, int32_t durationMs);

    std::vector<MenuOptions::CaptureResolution> m_resolutions;
    std::map<std::string, ActionHandler> m_actions;
    // The built-in face of the General tab's avatar mirror; it outlives the pages, which draw it.
    std::unique_ptr<GeometryRenderer> m_mirrorFace;
    int32_t m_currentTab = k_generalTab;
    // The page documents and their "ScrollingList" elements, which the state owns; the shown one is lent to
    // "TabContent".
    std::array<std::unique_ptr<QV::GUIElement>, k_tabCount> m_pages;
    std::array<std::unique_ptr<QV::GUIElement>, k_tabCount> m_lists;
    QV::GUIElement* m_lentList = nullptr;
    std::unique_ptr<QV::GUIElement> m_inputItemTemplate;
    std::unique_ptr<QV::GUIElement> m_outputItemTemplate;
    bool m_inputListDirty = false;
    bool m_outputListDirty = false;
    float m_devicePollTimer = 0.0f;
    int32_t m_inputDeviceCount = 0;
    std::string m_inputDeviceName;
    int32_t m_outputDeviceCount = 0;
    std::string m_outputDeviceName;
    int32_t m_inputListBuilds = 0;
    int32_t m_outputListBuilds = 0;
    bool m_subscribed = false;
};
