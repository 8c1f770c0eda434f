/*
 * Builds the help page from its XML layout on each entry, binds its button actions, and keeps the
 * two tabs, their buttons and their labels in step. OnEnter has to load the page before
 * BuildTutorialList runs, because the rows and the event registration hang off m_guiRoot. From
 * then on GUI actions come in through OnEvent and go through m_actions to the lambdas bound in
 * OnEnter, while OnTick repaints the tab buttons. The visibility of the tutorials tab is the only
 * record of which tab is selected: ShowTab writes it and IsTutorialsTabShown reads it.
 */
#include "Interface/MenuStates/HelpMenuState.h"

#include <limits>
#include <string>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/MenuPageElements.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Platform/WebPageOpener.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"

namespace
{
constexpr const char* k_helpPageFile = "HelpMenu.xml";
constexpr const char* k_helpButtonFile = "HelpMenuButtonTemplate.xml";
}  // namespace

std::string HelpMenuState::TutorialTitle(const std::string& file)
{
    // The prefix has to stay the same as the one BuildTutorialList puts into the button arguments.
    // The comparison is exact: "training/Basic Controls.tsp" gives "Basic Controls", while a bare
    // "Basic Controls.tsp" matches nothing.
    for (const Tutorial& tutorial : k_tutorials)
        if (file == std::string("training/") + tutorial.file)
            return tutorial.title;
    return file;
}

HelpMenuState::HelpMenuState(MenuStateMachine* owner) : MenuState(owner)
{
    // Loaded once per state, unlike the page itself, which OnEnter loads anew. If this ends up
    // null, BuildTutorialList adds no rows.
    m_buttonTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC(k_helpButtonFile));
}

HelpMenuState::~HelpMenuState() = default;

void HelpMenuState::OnEnter()
{
    if (QV::EventManager* events = MenuState::GetEventManager())
        events->Subscribe<QV::BasicEvents::GUIAction>(this, QV::k_allEventsMask);
    // The tree of an earlier entry is freed before it is replaced, so element pointers must not be
    // kept from one entry to the next. Deleting a null root does nothing.
    delete m_guiRoot;
    m_guiRoot = QV::GUILoader::GetInstance()->LoadDOC(k_helpPageFile);
    BuildTutorialList();
    // For a float, min() is the smallest positive normal value (about 1.2e-38), not the most
    // negative one. The snap length is thus above zero but far too small to notice, whereas the
    // tutorial list snaps by whole rows.
    if (auto* commands = MenuPageFindAs<QV::GUIScrollWindow>(m_guiRoot, "CommandsScrollList"))
        commands->SetSnapLength(std::numeric_limits<float>::min());
    // The tree is new, so each entry starts on the tutorials tab, whichever tab was open before.
    MenuPageShow(MenuPageFind(m_guiRoot, "TutorialsTab"), true);
    MenuPageShow(MenuPageFind(m_guiRoot, "CommandsTab"), false);
    if (auto* slider = MenuPageFindAs<QV::GUISlider>(m_guiRoot, "ExampleSlider"))
        slider->SetValue(0.5f);

    // A state can be entered again, so the bindings of the last entry go first. The lambdas
    // capture `this`, which is sound because m_actions is a member and goes away with the state.
    m_actions.Clear();
    m_actions.Bind("button_tutorialsTab", [this](const auto&) { ShowTab(true); });
    m_actions.Bind("button_commandsTab", [this](const auto&) { ShowTab(false); });
    m_actions.Bind("help_menu_action", [this](const QV::BasicEvents::GUIAction& event) {
        IMenuPlayback* playback = m_owner->GetPlayback();
        if (!playback)
            return;
        // The training presentations are installed apart from the program: without one the row says so, and
        // what plays goes on.
        if (!playback->HasPresentationFile(event.argument))
        {
            playback->ShowHudMessage("This tutorial is not installed: " + TutorialTitle(event.argument), 3000, false);
            return;
        }
        // Reached only once the file is known to exist, so a missing tutorial interrupts nothing.
        // Both kinds of playback are stopped before the new one starts; the `true` is
        // StopPresentation's keepScene.
        playback->StopPresentation(true);
        playback->StopNarration();
        playback->PlayPresentation(event.argument);
    });
    m_actions.Bind("help_exit", [this](const auto&) { m_owner->PopState(); });
    m_actions.Bind("close_menu", [this](const auto&) {
        if (IMenuDisplay* display = m_owner->GetMenuDisplay())
            display->SetViewVisible(MenuStateMachine::k_menuPageView, false);
    });
    m_actions.Bind("online_tutorials",
                   [this](const auto&) { AskToOpenOnline("Open online tutorials?", k_tutorialsUrlSetting); });
    m_actions.Bind("online_commands",
                   [this](const auto&) { AskToOpenOnline("Open online command list?", k_commandsUrlSetting); });
}

void HelpMenuState::BuildTutorialList()
{
    auto* list = MenuPageFindAs<QV::GUIScrollWindow>(m_guiRoot, "TutorialsScrollList");
    if (!list)
        return;
    // Drops whatever rows the list already holds, so that filling it again does not double them.
    list->DeleteChildren();
    if (m_buttonTemplate)
        for (size_t i = 0; i < k_tutorials.size(); ++i)
        {
            QV::GUIElement* entry = m_buttonTemplate->CloneTree();
            // Rows are placed by index times the pitch of 85: the first lies at 0, the second at
            // 85 and the sixth at 425.
            MenuPagePlaceRow(*entry, k_tutorialPitch * float(i));
            const std::string title = k_tutorials[i].title;
            if (QV::GUIElement* button = entry->GetElement("Button"))
            {
                button->SetName(title);
                // The argument is what "help_menu_action" later receives as event.argument, so it
                // carries the whole relative path and not just the title.
                if (auto* asButton = dynamic_cast<QV::GUIButton*>(button))
                    asButton->SetArgument(std::string("training/") + k_tutorials[i].file);
            }
            // The label keeps the template's text style.
            MenuPageSetText(entry->GetElement("ButtonLabel"), title);
            list->AddChild(entry);
        }
    // Six rows of 85 make a scroll length of 510, which ends exactly below the last row.
    list->SetInternalLength(k_tutorialPitch * float(k_tutorials.size()));
    list->SetSnapLength(k_tutorialPitch);
    // Registration comes after the rows are added, so that their buttons are part of the tree
    // being registered.
    if (QV::EventManager* events = MenuState::GetEventManager())
        m_guiRoot->RegisterEvents(events, MenuStateMachine::k_menuPageMask);
}

// Reads the element itself instead of a separate flag. A page without that tab counts as showing
// the commands.
bool HelpMenuState::IsTutorialsTabShown() const
{
    const QV::GUIElement* tab = MenuPageFind(m_guiRoot, "TutorialsTab");
    return tab && tab->IsVisible();
}

void HelpMenuState::ShowTab(bool tutorials)
{
    QV::GUIElement* tutorialsTab = MenuPageFind(m_guiRoot, "TutorialsTab");
    QV::GUIElement* commandsTab = MenuPageFind(m_guiRoot, "CommandsTab");
    MenuPageShow(tutorialsTab, tutorials);
    MenuPageShow(commandsTab, !tutorials);
    if (tutorialsTab)
    {
        // Showing the tab needs an event manager to register with; hiding it does not, so the
        // buttons are taken off even when there is none.
        QV::EventManager* events = MenuState::GetEventManager();
        if (tutorials && events)
            tutorialsTab->RegisterEvents(events, MenuStateMachine::k_menuPageMask);
        else if (!tutorials)
            tutorialsTab->UnregisterEvents();
    }
    // Only the label of the tab being left goes back to plain text. The bold markup of the newly
    // selected one is added by OnTick.
    if (tutorials)
        MenuPageSetText(MenuPageFind(MenuPageFind(m_guiRoot, "button_commandsTab"), "CommandsLabel"), "Commands");
    else
        MenuPageSetText(MenuPageFind(MenuPageFind(m_guiRoot, "button_tutorialTab"), "TutorialsLabel"), "Tutorials");
}

void HelpMenuState::OnTick(float)
{
    if (!m_guiRoot)
        return;
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    QV::GUIElement* tutorialsButton = MenuPageFind(m_guiRoot, "button_tutorialTab");
    QV::GUIElement* commandsButton = MenuPageFind(m_guiRoot, "button_commandsTab");
    const glm::vec4 transparent = loader->GetColorVariable("Transparent");
    // Both buttons are cleared first and the selected one is filled afterwards, so two can never
    // stay filled after a switch.
    for (QV::GUIElement* button : {tutorialsButton, commandsButton})
        if (button)
            button->SetColor(transparent);
    const bool tutorials = IsTutorialsTabShown();
    QV::GUIElement* selected = tutorials ? tutorialsButton : commandsButton;
    if (!selected)
        return;
    selected->SetColor(loader->GetColorVariable("Background"));
    QV::GUIElement* label = selected->GetElement(tutorials ? "TutorialsLabel" : "CommandsLabel");
    const std::string bold = tutorials ? "<b>Tutorials</b>" : "<b>Commands</b>";
    // Set only when it differs: a label marked changed renders its text again.
    if (auto* asLabel = dynamic_cast<QV::GUILabel*>(label); asLabel && asLabel->GetText() != bold)
        asLabel->SetText(bold);
}

void HelpMenuState::AskToOpenOnline(const char* title, const char* setting)
{
    MenuStateMachine* machine = m_owner;
    // Read when the prompt is raised, not when it is answered: a setting changed while the prompt
    // is up takes effect the next time.
    const std::string address = ConfigManager::GetStringVariable(setting);
    const std::string key = setting;
    // Ends in one of three ways. An empty address sets the error here, a failed Open leaves its
    // own text in `error`, and both fall through to the common report; a successful Open shows its
    // message and returns early.
    auto open = [machine, address, key] {
        IMenuPlayback* playback = machine->GetPlayback();
        std::string error;
        if (address.empty())
            error = "no address is set (" + key + ")";
        else if (machine->GetWebPageOpener().Open(address, error))
        {
            if (playback)
                playback->ShowHudMessage("Browser window opened", 2000, false);
            return;
        }
        // The log line is written even when there is no playback to show the message on the
        // display.
        Print(1, "The online page was not opened: %s", error.c_str());
        if (playback)
            playback->ShowHudMessage("The browser could not be opened: " + error, 2000, false);
    };
    // The handlers follow the order of the labels: "Cancel" gets the empty one, "Open" gets
    // `open`.
    m_owner->ShowPrompt("A browser window will be opened outside of VR.", title, "Cancel", "Open", "", [] {}, open,
                        nullptr, nullptr);
}

void HelpMenuState::OnEvent(const QV::BasicEvents::GUIAction& event)
{
    m_actions.Dispatch(event, "sources/Interface/MenuStates/HelpMenuState", __LINE__);
}
