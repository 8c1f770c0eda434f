#pragma once

// The wrist menu's channel check boxes ("Checkbox0" to "Checkbox3", view 9, mask 32). A click switches the
// channel in the current render of the current project and is echoed as "checkbox_channel_select" (value: the
// channel's slider value when switched on, -19 when off; second value -999) for the other menus; an action with
// value -999 only moves the check box. While key frames are edited, a switch is recorded into the world-state
// key frame under the time line's cursor. "ToggleSelection" (0 the bound project, 1 the attached one, 2 both)
// chooses the current project of two open ones and is echoed as "wrist_selection_action". Made by the menu
// machine's InjectCore; the wrist-menu reload hands it the panel's root (not owned).

#include <cstdint>

#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class InterfaceServices;
namespace QV
{
class GUIElement;
}

class TS_API ChannelControls final : public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    static constexpr int64_t k_wristMask = 32;
    // The value that marks an echo: the check box follows, nothing is switched.
    static constexpr float k_echoValue = -999.0f;
    static constexpr float k_switchedOffValue = -19.0f;
    // The slider value that hides a channel.
    static constexpr float k_hiddenSliderValue = 3.0f;

    explicit ChannelControls(InterfaceServices* core);
    ~ChannelControls() override;
    ChannelControls(const ChannelControls&) = delete;
    ChannelControls& operator=(const ChannelControls&) = delete;

    // The panel's root, or null when the wrist menu is not built; a root is filled from the current project.
    void SetRoot(QV::GUIElement* root);
    QV::GUIElement* GetRoot() const { return m_root; }
    // Colours and checks the boxes from the current project's channels and render.
    void Reload();
    // Hides (slider value 3) or shows a channel (0 to 3) and sets its check box.
    void SetChannelHidden(int32_t channel, bool hidden);

    void OnEvent(const QV::BasicEvents::GUIAction& event) override;

private:
    void ToggleChannel(const QV::BasicEvents::GUIAction& event);
    void ToggleSelection(const QV::BasicEvents::GUIAction& event);
    void SetBoxChecked(int32_t channel, bool checked);

    InterfaceServices* m_core;
    QV::GUIElement* m_root = nullptr;
};
