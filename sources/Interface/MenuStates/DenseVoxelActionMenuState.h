#pragma once

// The volume menu of the project being viewed (menu type 3, the project base state): the sliders of the active
// render mode's shader parameters and the channel controls, the row of render-option check boxes with "Surface"
// and "Average", the three shader presets, the lookup-table list, the mask display check boxes, the time-series
// tab, the two project thumbnails with the project name. Its page is "VolumeActionMenu.xml".
//
// Files: DenseVoxelActionMenuState.cpp (the state: entering, the tick, pausing, the action table and the
// navigation actions), DenseVoxelActionMenuRefresh.cpp (the rebuild, the time-series panel, render options and
// presets), DenseVoxelActionMenuSliders.cpp (the slider panel and the slider and channel actions).
//
// Event masks: the listener hears every mask (2^63 - 1) while the menu is on top. Paused, it hears only mask 32,
// which is how program code reaches it (VoxelProject posts "wrist_selection_action" that way). The paused flag of
// a menu state mutes all of its own receivers, so the mask-32 subscription of a paused menu is held by a relay
// object of its own that forwards to OnGUIAction.
//
// Sharing: a change of the render settings goes into the project's RenderSchemes at once and to the room as the
// compact JSON text of the render mode: while a knob is held at most once per 0.25 s of the menu's tick time,
// always on release, never while a narration plays.
//
// Everything runs on the frame thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>
#include <json/writer.h>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/Texture/QVTexture.h"
#include "TsApi.h"

namespace QV
{
class GUIDoubleSlider;
class GUIElement;
class GUILabel;
class GUISlider;
}

class TS_API DenseVoxelActionMenuState final : public MenuState, public QV::GUIActionListener
{
public:
    using ActionHandler = std::function<void(const QV::BasicEvents::GUIAction&)>;
    // Masks of the GUI-action listener: on top, and while paused.
    static constexpr int64_t k_activeMask = QV::k_allEventsMask;
    static constexpr int64_t k_pausedMask = 32;
    // Seconds between two shares of a held knob.
    static constexpr float k_peerUpdateInterval = 0.25f;

    explicit DenseVoxelActionMenuState(MenuStateMachine* owner);
    ~DenseVoxelActionMenuState() override;
    // The machine's event manager (not the one the listener was last subscribed to).
    using MenuState::GetEventManager;

    // [MenuState]
    void OnEnter() override;
    void OnExit() override;
    void OnTick(float dt) override;
    void OnPause() override;
    void OnResume() override;
    void OnBack() override {}
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeVolume; }

    // Dispatches through the action table; an unknown action is logged and ignored.
    void OnGUIAction(const QV::BasicEvents::GUIAction& event) override;

    // Rebuilds the menu from the current project (nothing without a page or a project).
    void Refresh();
    // Colours the channel buttons after the channel selection (every tick).
    void UpdateChannelButtons();

    // [Time series]
    void UpdateFrameLabel(unsigned frame, bool moveSlider);
    void UpdateAltFrameLabel(unsigned frame, bool moveSlider);
    void UpdateTimeSeriesPanel();

    // [Render options and presets]
    void UpdateRenderOptionCheckBoxes();
    void UpdateShaderPresetButtons();

    // [Slider panel]
    QV::GUIElement* BuildSliderPanel(RenderSchemes::Render& render);
    QV::GUIElement* BuildSlider(const RenderSchemes::Render::FloatParameter& parameter, float top);
    QV::GUIElement* BuildInvertedSlider(const RenderSchemes::Render::FloatParameter& parameter, float top);
    QV::GUIElement* BuildDoubleSlider(const RenderSchemes::Render::Vect2Parameter& parameter, float top);
    void UpdateDoubleSliderSteps(QV::GUIDoubleSlider* slider, const RenderSchemes::Render::Vect2Parameter& parameter);
    void SetSliderFocus(const std::string& name, bool adjusting);
    void ToggleChannelIntensity(int channel);
    void ToggleChannelThreshold(int channel);

    // The thumbnail of the bound project (false) or of the attached one (true).
    QV::TexturePtr GetProjectThumbnail(bool attached);

    // The typed-entry maximum of two-knob values for a data type: 255, 65535, 2^32, else 1.
    static double TypedPairMaximum(int32_t dataType);

    // [Inspection]
    VoxelProject* GetStoredProject() const { return m_project; }
    bool IsRefreshRequested() const { return m_refreshRequested; }
    // The menu re-reads the project's render settings at its next tick (the voice commands change them).
    void RequestRefresh() { m_refreshRequested = true; }
    bool IsWaitingForHistogram() const { return m_waitingForHistogram; }
    bool IsFrameSliderHeld() const { return m_frameSliderHeld; }
    bool IsTimeSeriesTabShown() const { return m_timeSeriesTab; }
    float GetDragTimer() const { return m_dragTimer; }
    const std::map<std::string, ActionHandler>& GetActionMap() const { return m_actions; }
    // The label that shows a value, by parameter name (or name + "Min" / "Max"); null when none.
    QV::GUILabel* GetValueLabel(const std::string& name) const;

private:
    // Hears mask 32 while the menu is paused and forwards to the menu.
    class PausedRelay final : public QV::GUIActionListener
    {
    public:
        explicit PausedRelay(DenseVoxelActionMenuState& menu) : m_menu(menu) {}
        void OnGUIAction(const QV::BasicEvents::GUIAction& event) override { m_menu.OnGUIAction(event); }

    private:
        DenseVoxelActionMenuState& m_menu;
    };

    // [Set-up]
    void RegisterActions();
    void RegisterNavigationActions();
    void RegisterTimeSeriesActions();
    void RegisterRenderOptionActions();
    void RegisterMaskActions();
    void RegisterSliderActions();
    void RegisterOtherActions();
    void Subscribe(int64_t mask);
    void Unsubscribe();
    void RememberPanelColors();

    // [Helpers]
    QV::GUIElement* Find(const std::string& name) const;
    template <class T>
    T* FindAs(const std::string& name) const
    {
        return dynamic_cast<T*>(Find(name));
    }
    glm::vec4 ColorVariable(const std::string& name) const;
    void SetElementColor(const std::string& name, const std::string& variable);
    RenderSchemes* Schemes() const;
    RenderSchemes::Render* CurrentRender() const;
    int32_t ChannelState() const;
    int32_t DataType() const;
    bool IsNarrationPlaying() const;
    bool IsAttachedProject() const;
    // A value label's text: five characters of "%.3f " of the value.
    static std::string FiveCharacters(float value);
    // A range label's text: for 8- and 16-bit data the stored value (the nearest integer of scale x value) in
    // the data's own terms (the project's value scale), whole unless the scale is not; else "%.3f ", cut to
    // five characters when `five`.
    std::string RangeText(float value, bool five) const;
    void SetLabelValue(const std::string& mapName, const std::string& text);
    void SetCheckBox(const std::string& name, bool checked);
    bool IsCheckBoxChecked(const std::string& name) const;
    // Leaves the visible frame: clears the outdated mask rasters and saves the painted mask blocks.
    void LeaveVisibleFrame(bool frameChanges);
    void ShareRenderMode(bool adjusting, bool throttle);
    void UpdateHistogramAndColoc();
    void TellWristChannelHidden(int channel, bool hidden);
    void StepSlider(const QV::BasicEvents::GUIAction& event, int knob, bool up);

    // [Handlers]
    void OnSliderAction(const QV::BasicEvents::GUIAction& event);
    void OnInvertedSliderAction(const QV::BasicEvents::GUIAction& event);
    void OnDoubleSliderAction(const QV::BasicEvents::GUIAction& event);
    void OnWristSliderAction(const QV::BasicEvents::GUIAction& event);
    void OnChannelSelect(const QV::BasicEvents::GUIAction& event);
    void OnChannelCheckBox(const QV::BasicEvents::GUIAction& event);
    void OnAutoThreshold();
    void OnCheckboxAction(const QV::BasicEvents::GUIAction& event);
    void OnShaderPreset(const QV::BasicEvents::GUIAction& event);
    void OnPalette(const QV::BasicEvents::GUIAction& event);
    void OnTransferFunction();
    void OnProjectSwitch(const QV::BasicEvents::GUIAction& event, bool attached);
    void OnSave();
    // [Typed entry] (DenseVoxelActionMenuEntry.cpp)
    void OnNumpadValue(const QV::BasicEvents::GUIAction& event);
    void OnNumpadDoubleValue(const QV::BasicEvents::GUIAction& event);
    void ConfirmTypedValue(const QV::BasicEvents::GUIAction& event, float typed);
    void ConfirmTypedPair(const QV::BasicEvents::GUIAction& event, float typed, double maximum);
    // The number in the keypad prompt's text box.
    float TypedNumber() const;
    void ShowRejection(const std::string& text);
    void SharePalette(const std::string& id);
    void OnClose();
    void OnShowTablet(const QV::BasicEvents::GUIAction& event);

    // [Rebuild steps]
    void RefreshMaskCheckBoxes();
    void RefreshSliderPanel();
    void RefreshTabs();
    void RefreshThumbnails();
    void RefreshOptionRow();
    void RefreshLookupTables();
    void BuildChannelControls(QV::GUIElement* root, RenderSchemes::Render& render, float& top);
    void ColorChannelButtonsAfterBuild(QV::GUIElement* controls);
    // Uninstalls what the panel installed for every histogram and restores views hidden by a held knob.
    void ReleaseSliderPanelHooks();
    void SetHistogram(QV::GUIElement* block, const std::string& parameter, bool keep, bool perChannel);

    VoxelProject* m_project = nullptr;
    QV::GUILabel* m_frameLabel = nullptr;
    QV::GUISlider* m_frameSlider = nullptr;
    QV::GUILabel* m_altFrameLabel = nullptr;
    QV::GUISlider* m_altFrameSlider = nullptr;
    // Owned templates.
    std::unique_ptr<QV::GUIElement> m_checkBoxTemplate;
    std::unique_ptr<QV::GUIElement> m_dividerTemplate;
    std::unique_ptr<QV::GUIElement> m_sliderTemplate;
    std::unique_ptr<QV::GUIElement> m_dangerSliderTemplate;
    std::unique_ptr<QV::GUIElement> m_doubleSliderTemplate;
    std::unique_ptr<QV::GUIElement> m_channelControlsTemplate;
    std::unique_ptr<QV::GUIElement> m_paletteTemplate;
    std::map<std::string, QV::GUILabel*> m_valueLabels;
    std::map<std::string, ActionHandler> m_actions;
    bool m_refreshRequested = false;
    bool m_frameSliderHeld = false;
    bool m_timeSeriesTab = false;
    glm::vec4 m_backgroundColor{0.0f};
    glm::vec4 m_sliderPanelColor{0.0f};
    glm::vec4 m_sliderBoxColor{0.0f};
    float m_dragTimer = 0.0f;
    bool m_waitingForHistogram = true;
    Json::StreamWriterBuilder m_jsonWriter;
    PausedRelay m_pausedRelay{*this};
    // Cleared when the menu leaves the stack: a keypad answer that arrives later finds no menu.
    std::shared_ptr<DenseVoxelActionMenuState*> m_self = std::make_shared<DenseVoxelActionMenuState*>(this);
    bool m_subscribed = false;
};
