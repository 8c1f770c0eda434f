#pragma once

// The help page (menu type 6, "HelpMenu.xml"): two tabs. The tutorials tab lists six training presentations
// ("training/<title>.tsp"), each played at a click, stopping what plays first (one that is not installed says so
// on the head-up display instead); the commands tab shows the command
// reference with a demonstration slider. Two buttons offer the online tutorials and the online command list in
// the desktop's browser, after a confirmation prompt; their addresses are the settings "onlineTutorialsUrl" and
// "onlineCommandsUrl" (empty: none is configured, and the prompt's "Open" says so).
//
// The selected tab's button is filled ("Background") and its label bold; the other is transparent. Switching to
// the commands tab takes the tutorial buttons off the event manager, so a hidden button cannot be clicked. The
// back action does not close the page; "help_exit" does, and "close_menu" only hides it.
//
// The prompt's answers run after the page may have been popped: they hold only the machine and the address.
//
// Frame thread only.

#include <array>
#include <memory>
#include <string>

#include "Interface/MenuStates/MenuActionMap.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class TS_API HelpMenuState final : public MenuState, public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    struct Tutorial
    {
        const char* title;
        const char* file;
    };
    static constexpr std::array<Tutorial, 6> k_tutorials{{
        {"Introduction", "Introduction.tsp"},
        {"Basic Controls", "Basic Controls.tsp"},
        {"Menu Management", "Menu Management.tsp"},
        {"Visualization Menu", "Visualization Menu.tsp"},
        {"Tools and Tool Menus", "Tools and Tool Menus.tsp"},
        {"Delete Mode", "Delete Mode.tsp"},
    }};
    static constexpr float k_tutorialPitch = 85.0f;
    static constexpr const char* k_tutorialsUrlSetting = "onlineTutorialsUrl";
    static constexpr const char* k_commandsUrlSetting = "onlineCommandsUrl";
    // The title of the tutorial that plays `file` ("training/" and the file's name), or `file` itself.
    static std::string TutorialTitle(const std::string& file);

    explicit HelpMenuState(MenuStateMachine* owner);
    ~HelpMenuState() override;

    void OnEnter() override;
    void OnTick(float dt) override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeHelp; }
    void OnEvent(const QV::BasicEvents::GUIAction& event) override;

    bool IsTutorialsTabShown() const;

private:
    void BuildTutorialList();
    void ShowTab(bool tutorials);
    void AskToOpenOnline(const char* title, const char* setting);

    // Owned, cloned once per tutorial.
    std::unique_ptr<QV::GUIElement> m_buttonTemplate;
    MenuActionMap m_actions;
};
