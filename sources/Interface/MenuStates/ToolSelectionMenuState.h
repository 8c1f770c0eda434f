#pragma once

// The tool selection page (menu type 8, "Toolbar.xml"): every tool the tool chain offers as a grid of buttons,
// eight to a row, each drawn as the tool's icon tinted by its state. Pressing a button puts that tool into the
// active slot of the pressing pointer's hand (pointer 0 the primary hand). Every frame each button shows which
// hand holds its tool ("RightToolLabel", "LeftToolLabel"), the accent colour for a held tool, grey for a free
// one and dark grey for one that cannot be used now.
//
// Grid: the template's first and last constraint values add up to the step; its constraints 2 and 3 are the
// button's top and left, set to (i div 8) x step x 1.2 and (i mod 8) x step. The back action does not close the
// page; "close_menu" hides it and leaves the state on top.
//
// Frame thread only.

#include <functional>

#include "Interface/MenuStates/MenuActionMap.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class TS_API ToolSelectionMenuState final : public MenuState, public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    static constexpr const char* k_pageFile = "Toolbar.xml";
    static constexpr int k_buttonsPerRow = 8;
    static constexpr float k_rowStepFactor = 1.2f;

    explicit ToolSelectionMenuState(MenuStateMachine* owner) : MenuState(owner) {}

    void OnEnter() override;
    void OnTick(float dt) override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeToolSelection; }
    // Asks the tool chain which tools cannot be used now and shades their buttons.
    void RefreshToolList() override;
    void OnEvent(const QV::BasicEvents::GUIAction& event) override;

    // The container of the buttons, or null before the page is built.
    QV::GUIElement* GetButtonContainer() const { return m_buttons; }

private:
    void BuildToolButtons();
    void RefreshToolButton(QV::GUIElement* button);

    MenuActionMap m_actions;
    // In the page (not owned).
    QV::GUIElement* m_buttons = nullptr;
    std::function<void(QV::GUIElement*)> m_refresher;
};
