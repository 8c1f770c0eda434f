// [SECTION] items and ordering
// [SECTION] life cycle
// [SECTION] actions
// [SECTION] list rebuild
// [SECTION] thumbnails
// [SECTION] letters
// [SECTION] choosing and opening projects

#include "Interface/MenuStates/MainMenuState.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Capture/CaptureManager.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "Interface/MenuStates/HelpMenuState.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/MenuProjectHooks.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/MenuThumbnail.h"
#include "Interface/MenuStates/ProjectViewerMenuState.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Platform/NativeDialog.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/FrameRequests.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Framework/TaskManager/TaskManager.h"
#include "SceneObjects/Notices/IToolNotices.h"

namespace
{
// Advanced on the frame thread only; thumbnail completions compare it with the value they started under. 64 bits:
// an 8-bit counter wraps after 256 rebuilds (a grid being resized rebuilds every frame) and lets a stale
// completion write into a deleted element.
uint64_t g_mainMenuItemGeneration = 0;

// Pictures set on a list item before its own thumbnail is decoded. Folders have no thumbnail of
// their own, so they keep theirs, and so does a project or presentation whose picture is missing
// or fails to decode.
constexpr const char* k_mainMenuProjectPlaceholder = "defaultProjectThumbnail.pvr";
constexpr const char* k_mainMenuPresentationPlaceholder = "tsGuy.pvr";
constexpr const char* k_mainMenuFolderPlaceholder = "folderClosed.pvr";
constexpr const char* k_mainMenuSyncedFolderPlaceholder = "folderClosedSynced.pvr";
constexpr const char* k_mainMenuSaveTitle = "Save visualization settings?";
constexpr const char* k_mainMenuSaveMessage =
    "Annotations are saved automatically. Before switching projects,<n>you can also save changes to "
    "visualization settings.";

// Null without a GL context (a core without graphics lists its items all the same).
QV::TexturePtr MainMenuTexture(const char* name)
{
    // GLFW keeps the current context per thread, so a call from a thread without one also ends
    // here. Callers must accept a null texture.
    if (!glfwGetCurrentContext())
        return nullptr;
    return QV::TextureManager::GetInstance().GetTexture(name, true);
}

// Takes the result of a lookup unchecked: the cast yields null both for a missing element and for
// one that is not a label, and the call then does nothing. Without `style` the label keeps the
// format it has.
void MainMenuSetLabel(QV::GUIElement* element, const std::string& text, const char* style = nullptr)
{
    auto* label = dynamic_cast<QV::GUILabel*>(element);
    if (!label)
        return;
    if (style)
    {
        const auto* engine = QV::GUIServices::GetTextEngine();
        // Without a text engine there are no style names to look up, so the label's present style
        // index is passed back and just the text changes.
        label->SetTextAndFormat(text, engine ? engine->GetStyleIndex(style) : label->GetStyle());
    }
    else
        label->SetText(text);
}

// Sets visibility and activity together so that the two cannot drift apart for the elements
// switched here. Null is accepted, which lets callers pass Find's result directly.
void MainMenuShow(QV::GUIElement* element, bool shown)
{
    if (!element)
        return;
    element->SetVisible(shown);
    element->SetActive(shown);
}

void MainMenuSetChecked(QV::GUIElement* element, bool checked)
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(element))
        box->SetChecked(checked);
}

// `variable` is the name of a colour known to the GUI loader, not a colour value. The loader is
// not asked when the element is missing.
void MainMenuColour(QV::GUIElement* element, const char* variable)
{
    if (element)
        element->SetColor(QV::GUILoader::GetInstance()->GetColorVariable(variable));
}

// The last element of a library folder path ("a/b" gives "b").
std::string MainMenuFolderName(const std::string& folder)
{
    return boost::filesystem::path(folder).filename().string();
}

// Goes one folder up: "a/b" gives "a", and "a" gives the empty string, which stands for the top of
// the library.
std::string MainMenuParentFolder(const std::string& folder)
{
    return boost::filesystem::path(folder).parent_path().string();
}

// Upper-cases byte by byte, for comparing names without regard to case. Multi-byte UTF-8
// characters are not treated as characters here, so the result is a sort key and not a text to
// show.
std::string MainMenuUpper(const std::string& text)
{
    std::string upper = text;
    // The cast matters: std::toupper is undefined for negative values other than EOF, which the
    // bytes of non-ASCII names become where char is signed.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}
}  // namespace

// [SECTION] items and ordering

std::vector<std::string> SplitMainMenuKeywords(const std::string& text)
{
    // Splits at commas without trimming: "a,b" gives "a" and "b", while "a, b" gives "a" and " b"
    // with its space. The result has at least one element, because an empty text yields one empty
    // keyword.
    std::vector<std::string> keywords;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        // The piece after the last comma has no end position, so npos is passed on to take the
        // rest of the text. The loop then returns, and `start` never moves past the end.
        keywords.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return keywords;
        start = comma + 1;
    }
}

// Gives the section of the letter bar a name belongs to: "7 days" gives "#", "apple" gives "A",
// "_x" gives "_" (a key without a button). An empty name or one starting with a non-ASCII byte
// gives an empty key, which RefreshScrollItems leaves out of the offsets.
std::string MainMenuLetterKey(const std::string& name)
{
    if (name.empty())
        return "";
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (std::isdigit(first))
        return "#";
    if (first < 128)
        return std::string(1, char(std::toupper(first)));
    return "";
}

// Gathers what lies directly in `folder`: plain folders, then synced ones, then projects. The
// order is provisional, as SortMainMenuItems runs on the result. An empty `folder` means the top,
// since the parent path of "a" is empty and so equals it.
std::vector<MainMenuItem> CollectMainMenuProjectItems(const VolumeLibrary& library, const std::string& folder,
                                                      bool exhibitMode, const std::string& exhibitKeywords)
{
    std::vector<MainMenuItem> items;
    const boost::filesystem::path here(folder);
    for (const bool synced : {false, true})
        for (const std::string& libraryFolder : library.GetFolders(synced))
            if (boost::filesystem::path(libraryFolder).parent_path() == here)
                items.push_back({synced ? MainMenuItem::k_syncedFolder : MainMenuItem::k_folder,
                                 MainMenuFolderName(libraryFolder), libraryFolder, false});
    // Split once ahead of the loop, and just in exhibit mode, as the list is not looked at
    // otherwise.
    const std::vector<std::string> keywords =
        exhibitMode ? SplitMainMenuKeywords(exhibitKeywords) : std::vector<std::string>();
    for (const VolumeLibrary::LibraryEntry& entry : library.GetLibraryEntries())
    {
        // In exhibit mode a project needs at least one keyword somewhere in its notes. The match
        // is a case-sensitive substring search, so "art" is also found in "heart", and an empty
        // keyword is found in every text. Folders were added above and are not filtered.
        if (exhibitMode && std::none_of(keywords.begin(), keywords.end(), [&](const std::string& keyword)
                                        { return entry.notes.find(keyword) != std::string::npos; }))
            continue;
        if (entry.displayPath != folder)
            continue;
        // `name` is the key the library is asked by later (thumbnail, opening), while `path` is
        // the place on disk that the rebuild tests for existence. `displayPath` is just the folder
        // shown in the menu.
        items.push_back({entry.type == VolumeLibrary::LibraryEntry::SPARSE ? MainMenuItem::k_sparseProject
                                                                           : MainMenuItem::k_denseProject,
                         entry.name, entry.path, entry.isSigned == VolumeLibrary::LibraryEntry::SIGNED});
    }
    return items;
}

// The counterpart for presentations: folders and entries whose parent is `folder`. Names lose
// their extension, so "tour.tsp" is listed as "tour", the form PlayLibraryPresentation takes. The
// path keeps the file name, from which the thumbnail is looked up.
std::vector<MainMenuItem> CollectMainMenuPresentationItems(const PresentationLibrary& library, const std::string& folder)
{
    std::vector<MainMenuItem> items;
    const boost::filesystem::path here(folder);
    for (const boost::filesystem::path& libraryFolder : library.GetFolders())
        if (libraryFolder.parent_path() == here)
            items.push_back({MainMenuItem::k_folder, libraryFolder.filename().string(), libraryFolder.generic_string(),
                             false});
    for (const PresentationLibrary::PresentationEntry& entry : library.GetEntries())
        if (entry.parentPath == here)
            items.push_back({MainMenuItem::k_presentation, boost::filesystem::path(entry.fileName).stem().string(),
                             (entry.parentPath / entry.fileName).generic_string(), false});
    return items;
}

// Tells whether `a` belongs before `b`. Folders come before other items in both sort orders;
// `sortOrder` 1 turns round the names alone. Names equal apart from case compare false both ways,
// as a strict ordering requires.
bool MainMenuState::CompareItems(int32_t sortOrder, const MainMenuItem& a, const MainMenuItem& b)
{
    if (a.IsFolder() != b.IsFolder())
        return a.IsFolder();
    // Unsigned byte order, a proper prefix first: std::string's compare of char_traits<char> compares as
    // unsigned char.
    const std::string upperA = MainMenuUpper(a.name);
    const std::string upperB = MainMenuUpper(b.name);
    return sortOrder == 1 ? upperB < upperA : upperA < upperB;
}

// Sorts by the same rule as CompareItems, but computes each upper-case key once instead of twice
// per comparison. The rule stands in both places, so a change to one must be made to the other.
// std::sort is not stable: "Cat" and "cat" may come out in either order.
void SortMainMenuItems(std::vector<MainMenuItem>& items, int32_t sortOrder)
{
    struct Keyed
    {
        bool folder;
        std::string upper;
        // Points into `items`, which must therefore not grow, shrink or be reordered until the
        // sorted copy has been built.
        MainMenuItem* item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (MainMenuItem& item : items)
        keyed.push_back({item.IsFolder(), MainMenuUpper(item.name), &item});
    std::sort(keyed.begin(), keyed.end(), [sortOrder](const Keyed& a, const Keyed& b) {
        if (a.folder != b.folder)
            return a.folder;
        return sortOrder == 1 ? b.upper < a.upper : a.upper < b.upper;
    });
    // Sorting moved just the keys. The items themselves are moved once here, each being pointed to
    // by exactly one key, and then replace the caller's vector.
    std::vector<MainMenuItem> sorted;
    sorted.reserve(items.size());
    for (const Keyed& k : keyed)
        sorted.push_back(std::move(*k.item));
    items = std::move(sorted);
}

uint64_t MainMenuState::GetItemGeneration()
{
    return g_mainMenuItemGeneration;
}

// [SECTION] life cycle

MainMenuState::MainMenuState(MenuStateMachine* owner) : MenuState(owner) {}

// The templates are cloned but never attached to the page, so deleting the page's tree would not
// reach them. Deleting null is fine for a state that was never entered.
MainMenuState::~MainMenuState()
{
    delete m_itemTemplate;
    delete m_letterTemplate;
}

void MainMenuState::OnEnter()
{
    // Warm the texture cache with the placeholders the first list uses.
    MainMenuTexture(k_mainMenuProjectPlaceholder);
    MainMenuTexture(k_mainMenuFolderPlaceholder);

    // Sets the menu up in its starting state but builds no list: `m_itemsDirty` leaves that to the
    // first OnTick. The page must be loaded before the Find calls below, which return null without
    // a root.
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    m_guiRoot = loader->LoadDOC("MainMenu.xml");
    if (QV::EventManager* events = MenuState::GetEventManager())
        events->Subscribe<QV::BasicEvents::GUIAction>(this, MenuStateMachine::k_menuPageMask);
    m_itemsDirty = true;
    // Both lists start at the top of their library on each entry, wherever the menu was left
    // before.
    m_projectFolder.clear();
    m_presentationFolder.clear();
    m_itemTemplate = loader->LoadDOC("MainMenuButtonTemplate.xml");
    m_letterTemplate = loader->LoadDOC("AlphabetButtonTemplate.xml");
    // These three belong to the two-project selection and stay hidden until OnSelectMultiple shows
    // them.
    for (const char* name : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
        MainMenuShow(Find(name), false);

    QV::GUIElement* background = Find("Background");
    QV::GUIElement* sorting = background ? background->GetElement("SortingButtons") : nullptr;
    QV::GUIElement* filters = sorting ? sorting->GetElement("filterContainer") : nullptr;
    if (filters)
    {
        if (QV::GUIElement* checkBoxes = loader->LoadDOC("FilterCheckBoxTemplate.xml"))
        {
            // The old children go only once the template has loaded, so a missing template leaves
            // the page's own filter content in place.
            filters->DeleteChildren();
            if (QV::EventManager* events = MenuState::GetEventManager())
                checkBoxes->RegisterEvents(events, MenuStateMachine::k_menuPageMask);
            filters->AddChild(checkBoxes);
        }
    }

    m_sortOrder = 0;
    const bool presentations = IsShowingPresentations();
    const bool grid = ConfigManager::GetBoolVariable("useProjectGridView");
    MainMenuSetChecked(Find("ButtonIconCheckBox"), grid);
    // The label names the view a click would switch to, not the present one: while the grid is
    // shown it reads "List view". The label for projects and presentations below works the same
    // way.
    MainMenuSetLabel(Find("ViewLabel"), grid ? "List view" : "Grid view");
    MainMenuSetChecked(Find("ViewPresentationsSwitchCheckBox"), presentations);
    MainMenuSetLabel(Find("ProjectsPresentationsLabel"), presentations ? "Projects" : "Narrations");
    // Two projects can be opened side by side, but presentations cannot, so the check box takes
    // part just while projects are listed.
    if (QV::GUIElement* box = Find("TwoVolumeSelectionCheckbox"))
        box->SetActive(!presentations);
    if (presentations)
    {
        MainMenuColour(Find("TwoVolumeSelectionCheckbox"), "InactiveLightGray");
        MainMenuColour(Find("ButtonSelectMultiple"), "InactiveLightGray");
    }
    // Without a presentation library the switch has nothing to switch to.
    if (QV::GUIElement* box = Find("ViewPresentationsSwitchCheckBox");
        box && !(GetServices() && GetServices()->GetPresentationLibrary()))
        box->SetActive(false);
    RegisterHandlers();
}

void MainMenuState::OnExit()
{
    // Makes the thumbnail tasks still running stale: their completions hold raw pointers to
    // elements of this page and compare this number before they touch them.
    ++g_mainMenuItemGeneration;
}

void MainMenuState::OnTick(float)
{
    // Handlers set `m_itemsDirty` instead of rebuilding at once. Several changes within a frame
    // then cost one rebuild, and a button is not deleted by the very handler its click is running.
    if (ConfigManager::GetBoolVariable("useProjectGridView"))
    {
        // The number of columns follows from the page width, so the grid must be laid out again
        // when the width changes. Rows of the list view do not depend on it. An exact comparison
        // is enough, since just the fact of a change counts.
        const float width = PointWidthOfPage();
        if (width != m_lastGridWidth)
        {
            m_lastGridWidth = width;
            m_itemsDirty = true;
        }
    }
    if (m_itemsDirty)
    {
        RefreshScrollItems();
        m_itemsDirty = false;
        // The list may have changed without input (a library that changed, a picture that loaded).
        QV::FrameRequests::KeepDrawing();
    }
    // Runs on every tick, not just after a rebuild, because scrolling moves to another letter
    // without making the list dirty. It comes after the rebuild so that it reads the new offsets.
    UpdateLetterHighlight();
}

bool MainMenuState::IsShowingPresentations() const
{
    // The presentation list needs a presentation library; without one the menu lists the projects.
    const InterfaceServices* core = GetServices();
    return core && core->GetPresentationLibrary() && ConfigManager::GetBoolVariable("showPresentationsInMainMenu");
}

const std::string& MainMenuState::GetFolder() const
{
    // Each list remembers its own folder, so switching to the presentations and back returns to
    // the project folder left before.
    return IsShowingPresentations() ? m_presentationFolder : m_projectFolder;
}

void MainMenuState::SetFolderOfShownList(const std::string& folder)
{
    (IsShowingPresentations() ? m_presentationFolder : m_projectFolder) = folder;
    m_itemsDirty = true;
}

QV::GUIElement* MainMenuState::Find(const char* name) const
{
    // Null before the page is loaded and for a name the page lacks. Callers check the result or
    // hand it to the helpers above that accept null.
    return m_guiRoot ? m_guiRoot->GetElement(name) : nullptr;
}

// Width of the menu page in points, the unit of the layout constraints: 1000 pixels at a point
// scale of 0.5 give 500. Without a display it is 0, from which the grid makes a single column.
float MainMenuState::PointWidthOfPage() const
{
    IMenuDisplay* display = m_owner->GetMenuDisplay();
    if (!display)
        return 0.0f;
    const QV::GUISurface surface = display->GetSurface(MenuStateMachine::k_menuPageView);
    return float(surface.width) * surface.pointScale.x;
}

// Height in points, used to convert between points and the scroll window's offsets. The result is
// 0 without a display, so callers that divide by it must test it first.
float MainMenuState::PointHeightOfPage() const
{
    IMenuDisplay* display = m_owner->GetMenuDisplay();
    if (!display)
        return 0.0f;
    const QV::GUISurface surface = display->GetSurface(MenuStateMachine::k_menuPageView);
    return float(surface.height) * surface.pointScale.y;
}

// [SECTION] actions

void MainMenuState::OnEvent(const QV::BasicEvents::GUIAction& event)
{
    // Actions are strings set in the page's elements or by the rebuild. One without a handler is
    // logged and dropped, which is how a misspelt action in a page shows up.
    const auto handler = m_handlers.find(event.action);
    if (handler == m_handlers.end())
    {
        Print(1, "Unknown event: %s", event.action.c_str());
        PrintFunc("File:%s\nline:%d\n", "sources/Interface/MenuStates/MainMenuState", __LINE__);
        return;
    }
    // A copy: a handler may replace the map (it never does today, but a pop deletes nothing before the next tick).
    const ActionHandler run = handler->second;
    run(event);
}

void MainMenuState::RegisterHandlers()
{
    // The lambdas hold `this`, which is sound because the map is a member and goes with the state.
    // Code that can run later, such as the answers of a prompt, must not be built this way.
    m_handlers.clear();
    m_handlers["close_menu"] = [this](const auto&) {
        if (IMenuDisplay* display = m_owner->GetMenuDisplay())
            display->SetViewVisible(MenuStateMachine::k_menuPageView, false);
    };
    // Copied into the handlers that need it, as this local is gone when they run. The screen saver
    // is asked at the click, so a change of exhibit mode takes effect without registering again.
    // Without services or a screen saver the mode counts as off.
    const auto exhibit = [this] {
        const ScreenSaver* saver = GetServices() ? GetServices()->GetScreenSaver() : nullptr;
        return saver && saver->GetIsExhibitMode();
    };
    // In exhibit mode the settings and the help stay closed: the click is swallowed without a
    // message.
    m_handlers["mm_config"] = [this, exhibit](const auto&) {
        if (!exhibit())
            m_owner->PushState(k_menuTypeConfig);
    };
    m_handlers["mm_help"] = [this, exhibit](const auto&) {
        if (!exhibit())
            m_owner->PushPage(k_menuTypeHelp);
    };
    // The argument is the listed name; open projects are neither saved nor asked about.
    m_handlers["presentation_action"] = [this](const QV::BasicEvents::GUIAction& event) {
        if (IMenuPlayback* playback = m_owner->GetPlayback())
            playback->PlayLibraryPresentation(event.argument);
    };
    m_handlers["dense_voxel_action"] = [this](const QV::BasicEvents::GUIAction& event) {
        OnProjectClicked(event.argument);
    };
    // The argument is the bare folder name from the clicked item, so it is joined to the folder
    // now shown: "b" clicked inside "a" leads to b within a.
    m_handlers["folder_action"] = [this](const QV::BasicEvents::GUIAction& event) {
        SetFolderOfShownList((boost::filesystem::path(GetFolder()) / event.argument).string());
    };
    // At the top there is nothing above, so the empty folder is set again and the list merely
    // rebuilt.
    m_handlers["previous_dir"] = [this](const auto&) {
        const std::string folder = GetFolder();
        SetFolderOfShownList(folder.empty() ? folder : MainMenuParentFolder(folder));
    };
    m_handlers["mm_refresh_scroll_items"] = [this](const auto&) { m_itemsDirty = true; };
    m_handlers["bad_dense_voxel_path"] = [this](const QV::BasicEvents::GUIAction& event) {
        OnBadProjectPath(event.argument);
    };
    m_handlers["sort_name"] = [this](const auto&) {
        m_sortOrder = m_sortOrder == 0 ? 1 : 0;
        m_itemsDirty = true;
    };
    m_handlers["icon_view"] = [this](const auto&) { OnIconView(); };
    m_handlers["projects_presentations_switch"] = [this](const auto&) { OnProjectsPresentationsSwitch(); };
    m_handlers["select_multiple"] = [this](const auto&) { OnSelectMultiple(); };
    // Picks the slot the next click on a project fills. The two flags are set as a pair, here and
    // in ChooseProject, so that at most one of them is true.
    m_handlers["first_project"] = [this](const auto&) {
        m_choosingFirst = true;
        m_choosingSecond = false;
    };
    m_handlers["second_project"] = [this](const auto&) {
        m_choosingFirst = false;
        m_choosingSecond = true;
    };
    m_handlers["confirm_selection"] = [this](const auto&) { OnConfirmSelection(); };
    m_handlers["letter"] = [this](const QV::BasicEvents::GUIAction& event) { OnLetter(event.argument); };
}

void MainMenuState::ToggleConfig(const char* key)
{
    // The setter saves the configuration and calls the change callback itself.
    ConfigManager::SetBoolVariable(key, !ConfigManager::GetBoolVariable(key));
}

void MainMenuState::OnIconView()
{
    // The switch comes first because the label below is chosen from the new value of the setting.
    ToggleConfig("useProjectGridView");
    MainMenuSetLabel(Find("ViewLabel"), ConfigManager::GetBoolVariable("useProjectGridView") ? "List view" : "Grid view");
    m_itemsDirty = true;
}

void MainMenuState::OnProjectsPresentationsSwitch()
{
    // Must precede IsShowingPresentations, which reads this setting. Without a presentation
    // library that still answers false, and the branch for projects runs.
    ToggleConfig("showPresentationsInMainMenu");
    m_itemsDirty = true;
    const bool presentations = IsShowingPresentations();
    if (presentations)
    {
        // Leaves the two-project selection, as it has no meaning for presentations, and puts its
        // controls back to their resting look. The chosen names are kept and are marked again once
        // the mode is turned on.
        m_twoProjectMode = false;
        MainMenuSetChecked(Find("TwoVolumeSelectionCheckbox"), false);
        MainMenuSetLabel(Find("TwoVolumeLabel"), "Open two projects");
        MainMenuColour(Find("TwoVolumeSelectionCheckbox"), "InactiveLightGray");
        MainMenuColour(Find("ButtonSelectMultiple"), "InactiveLightGray");
        for (const char* name : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
            MainMenuShow(Find(name), false);
    }
    else
    {
        MainMenuColour(Find("TwoVolumeSelectionCheckbox"), "White");
        MainMenuColour(Find("ButtonSelectMultiple"), "Button");
    }
    MainMenuSetLabel(Find("ProjectsPresentationsLabel"), presentations ? "Projects" : "Narrations");
}

void MainMenuState::OnSelectMultiple()
{
    // The button can still send its action while presentations are listed; greying it changes the
    // colour alone.
    if (IsShowingPresentations())
        return;
    m_twoProjectMode = !m_twoProjectMode;
    // The rebuild adds or removes the marks on the chosen items, which it draws just in this mode.
    m_itemsDirty = true;
    for (const char* name : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
        MainMenuShow(Find(name), m_twoProjectMode);
    MainMenuSetChecked(Find("TwoVolumeSelectionCheckbox"), m_twoProjectMode);
    MainMenuSetLabel(Find("TwoVolumeLabel"), m_twoProjectMode ? "Open one project" : "Open two projects");
}

// [SECTION] list rebuild

void MainMenuState::RefreshScrollItems()
{
    // Throws the list away and builds it anew: collect the items, sort them, clone the template
    // per item, place it, mark the chosen ones, then set the scroll length and the letter bar.
    // Pointers to item elements do not survive this call. Without a scroll window or template no
    // element is made, but the rest still runs.
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(Find("ScrollList"));
    if (list)
        list->DeleteChildren();
    const ScreenSaver* saver = GetServices() ? GetServices()->GetScreenSaver() : nullptr;
    const bool exhibitMode = saver && saver->GetIsExhibitMode();
    // Both describe the rows about to be built; offsets left from the previous list would scroll
    // to the wrong places.
    m_letterOffsets.clear();
    m_listedNames.clear();
    const std::string folder = GetFolder();
    const bool presentations = IsShowingPresentations();

    std::vector<MainMenuItem> items;
    const VolumeLibrary* library = GetServices() ? GetServices()->GetVolumeLibrary() : nullptr;
    const PresentationLibrary* presentationLibrary = GetServices() ? GetServices()->GetPresentationLibrary() : nullptr;
    if (presentations && presentationLibrary)
        items = CollectMainMenuPresentationItems(*presentationLibrary, folder);
    else if (!presentations && library)
        items = CollectMainMenuProjectItems(*library, folder, exhibitMode,
                                            ConfigManager::GetStringVariable("exhibitModeKeywords"));

    // The top folder has nowhere to go back to, so the button is shown just inside a folder.
    MainMenuShow(Find("BackButton"), !folder.empty());
    MainMenuSetLabel(Find("CurrentDirLabel"), folder);
    SortMainMenuItems(items, m_sortOrder);

    const bool grid = ConfigManager::GetBoolVariable("useProjectGridView");
    float rowTop = 0.0f;
    float pitch = k_listPitch;
    const char* nameStyle = "MediumLarge";
    int columns = 1;
    float x = 0.0f;
    if (grid)
    {
        // The gaps are widened so that the last column ends at the usable width. Were a cell 200
        // points wide and the page 1375, usable would be 1100: 5 columns fit, the pitch is (1100 -
        // 1000) / 4 + 200 = 225, and the last cell ends at 4 * 225 + 200 = 1100.
        const float usable = 0.8f * PointWidthOfPage();
        // At least one column, also for a page width of 0. The wrap test below takes the counter
        // modulo this value, so 0 must not get through.
        columns = std::max(1, int(std::floor(usable / k_gridCell)));
        // A single column has no gap to widen, and the formula would divide by zero. The same
        // pitch serves as the distance between rows.
        pitch = columns == 1 ? k_gridCell : (usable - float(columns) * k_gridCell) / float(columns - 1) + k_gridCell;
        rowTop = k_gridTop;
        nameStyle = "Medium";
    }
    // Offset of the row the next item lands in, which a letter scrolls to. In the grid it changes
    // just when a row is full, so all items of a row share it.
    float letterRow = rowTop;
    int counter = 1;

    // Must come before the thumbnails are started below, as they remember this number. Completions
    // of the previous list, whose elements were deleted above, then find a different one and stop.
    ++g_mainMenuItemGeneration;
    // Into the log, not onto standard output: a host's terminal shows only what its user needs.
    Print(0, "menuItemGenerationID: %llu : %llu", static_cast<unsigned long long>(g_mainMenuItemGeneration),
          static_cast<unsigned long long>(g_mainMenuItemGeneration));

    // An empty slot of the two-project selection shows the placeholder of the last item built (looked up once:
    // a search of the whole page per item would grow with the square of the list).
    QV::TexturePtr lastPlaceholder;
    QV::GUIElement* firstIcon = Find("FirstProjectIcon");
    QV::GUIElement* secondIcon = Find("SecondProjectIcon");
    // This sample is left out of the list. The comparison is with its absolute path as a string,
    // so an entry spelling the path differently would not match.
    const std::string hiddenSample =
        QV::FileSystem::GetAbsolutePath("MouseLight.tsj", QV::Location::ProgramData).string();
    for (const MainMenuItem& item : items)
    {
        if (item.path == hiddenSample)
            continue;
        // Projects whose file has gone are passed over here while their library entry stays. A
        // project may also be a directory, hence the second test. Folders and presentations are
        // not checked.
        if (item.IsProject() && !QV::FileSystem::IsFile(item.path, QV::Location::WorkingDir) &&
            !QV::FileSystem::IsDirectory(item.path, QV::Location::WorkingDir))
            continue;
        if (!m_itemTemplate || !list)
            break;
        // The parts are looked up before the button is renamed to the item's name below;
        // afterwards "Button" would no longer find it. The skips above come before the clone, so
        // no element is created without being added to the list.
        QV::GUIElement* element = m_itemTemplate->CloneTree();
        QV::GUIElement* button = element->GetElement("Button");
        QV::GUIElement* thumbnail = element->GetElement("thumbnail");
        QV::GUIElement* container = element->GetElement("thumbnailContainer");
        QV::GUIElement* number = element->GetElement("Number");
        QV::GUIElement* label = element->GetElement("ButtonLabel");

        // The first item of a letter fixes its offset and later ones leave it alone. Folders have
        // no letter. With a folder, "Apple", "Axe" and "Bean" in the list view, A lies at one
        // pitch and B at three.
        if (!item.IsFolder())
            if (const std::string key = MainMenuLetterKey(item.name); !key.empty() && !m_letterOffsets.count(key))
                m_letterOffsets[key] = letterRow;

        // Projects use this picture and keep the action the template's button carries; the
        // branches below replace both for presentations and folders.
        const char* placeholder = k_mainMenuProjectPlaceholder;
        auto* itemButton = dynamic_cast<QV::GUIButton*>(button);
        if (item.kind == MainMenuItem::k_presentation)
        {
            placeholder = k_mainMenuPresentationPlaceholder;
            if (itemButton)
                itemButton->SetAction("presentation_action");
        }
        else if (item.IsFolder())
        {
            placeholder = item.kind == MainMenuItem::k_folder ? k_mainMenuFolderPlaceholder
                                                              : k_mainMenuSyncedFolderPlaceholder;
            if (itemButton)
                itemButton->SetAction("folder_action");
        }
        const QV::TexturePtr placeholderTexture = MainMenuTexture(placeholder);
        lastPlaceholder = placeholderTexture;
        // The placeholder goes in first, as the real picture arrives on a later frame or not at
        // all. An entry without thumbnail text starts no task.
        if (thumbnail)
        {
            // Each item's own proxy carries its picture; the template's is never written.
            thumbnail->GetRenderProxy().SetTexture(placeholderTexture);
            if (item.IsProject() && library)
            {
                if (const std::string text = library->GetEntry(item.name).thumbnail; !text.empty())
                    StartThumbnail(text, thumbnail);
            }
            else if (item.kind == MainMenuItem::k_presentation && presentationLibrary)
                StartPresentationThumbnail(
                    presentationLibrary->GetPathFromFilename(boost::filesystem::path(item.path).filename().string()),
                    thumbnail);
        }
        MainMenuShow(element->GetElement("lock"), item.isSigned);

        element->ClearConstraints();
        // The element spans the full width of the list in both views. In the grid several elements
        // therefore share one top, and the button inside is moved right by `x` to form the
        // columns.
        element->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::abs, 0.0f);
        element->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, rowTop);
        element->AddConstraint(QV::ConstraintKind::right, QV::ConstraintUnit::abs, 0.0f);
        // ItemButton finds an item's button through this name, and the marks of the two-project
        // selection depend on it.
        if (button)
            button->SetName(item.name);
        // The number is shown just on chosen items; the marking further down turns it on again
        // where needed.
        if (number)
            number->SetVisible(false);

        if (grid)
        {
            if (thumbnail)
            {
                thumbnail->SetConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::pt, 171.0f);
                thumbnail->SetConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, 171.0f);
                thumbnail->SetConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::pt, 2.0f);
            }
            if (container)
            {
                container->ClearConstraints();
                container->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::pt, 175.0f);
                container->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, 175.0f);
                container->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::pt, 5.0f);
                container->AddConstraint(QV::ConstraintKind::bottom, QV::ConstraintUnit::pt, 5.0f);
            }
            if (button)
            {
                button->ClearConstraints();
                button->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::pt, 180.0f);
                button->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, 180.0f);
                button->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, 0.0f);
                button->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::pt, x);
            }
            if (auto* text = dynamic_cast<QV::GUILabel*>(label))
            {
                text->SetConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::pt, 0.0f);
                text->SetConstraint(QV::ConstraintKind::bottom, QV::ConstraintUnit::pt, -35.0f);
                text->SetAlignment(8 | 2);
                // Just the visible label is shortened to fit the cell. The button's name and
                // argument keep the full name, so a click still reaches the right project.
                MainMenuSetLabel(text, item.name.substr(0, k_gridLabelLength), "Medium");
            }
            if (QV::GUIElement* lock = button ? button->GetElement("lock") : nullptr)
                lock->SetConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::pt, 2.0f);
            if (number)
            {
                number->ClearConstraints();
                number->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::pt, 50.0f);
                number->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, 15.0f);
                number->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::rel, 5.0f);
                number->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::rel, 2.0f);
            }
            element->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, k_gridCell);
            x += pitch;
            // `counter` starts at 1, so the wrap comes after the last item of a row. With 3
            // columns, items 1 to 3 stand at 0, pitch and 2 * pitch, and item 4 starts the next
            // row at 0.
            if (counter % columns == 0)
            {
                x = 0.0f;
                rowTop += pitch;
                letterRow = rowTop;
            }
        }
        else
        {
            MainMenuSetLabel(label, item.name, nameStyle);
            element->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, k_listPitch - 5.0f);
            rowTop += k_listPitch;
            letterRow = rowTop;
        }

        // The elements are new, so the marks of the chosen projects must be put back. An unfilled
        // slot is an empty string, which the test for an empty name keeps from matching.
        if (m_twoProjectMode && !item.name.empty() && (item.name == m_firstProject || item.name == m_secondProject))
        {
            MainMenuColour(container, "Accent");
            if (number)
                number->SetVisible(true);
            MainMenuSetLabel(number, item.name == m_firstProject ? "1" : "2", grid ? "Heading2" : nullptr);
        }
        // The argument is what the action's handler receives: the name, for projects, folders and
        // presentations alike.
        if (itemButton)
            itemButton->SetArgument(item.name);
        list->AddChild(element);
        m_listedNames.push_back(item.name);
        ++counter;
    }

    // Null when no item was built or there is no GL context; the slots then keep the picture they
    // have. Filled slots are left alone, since they show the picture of the chosen project.
    if (lastPlaceholder)
    {
        if (firstIcon && m_firstProject.empty())
            firstIcon->GetRenderProxy().SetTexture(lastPlaceholder);
        if (secondIcon && m_secondProject.empty())
            secondIcon->GetRenderProxy().SetTexture(lastPlaceholder);
    }

    // In the list view `rowTop` has moved past the last row and is the content's full height. The
    // grid replaces the value below.
    float length = rowTop;
    if (grid)
    {
        IMenuDisplay* display = m_owner->GetMenuDisplay();
        const QV::GUISurface surface =
            display ? display->GetSurface(MenuStateMachine::k_menuPageView) : QV::GUISurface();
        const float t = std::trunc((0.8f * float(surface.height) - 25.0f) * surface.pointScale.y);
        // `rowTop` has passed just the full rows, so one pitch is added for a last row that is
        // partly filled. With a surface 1000 high at scale 1, `t` is 775; a `rowTop` of 1000 and a
        // pitch of 200 give 1200 - 387.5 = 812.5. The lower bound keeps a short list from getting
        // a negative length.
        length = std::max(0.0f, pitch + rowTop - t * 0.5f);
    }
    if (list)
    {
        list->SetInternalLength(length);
        // The list view snaps by whole rows. The grid passes a positive length next to nothing
        // instead of zero.
        list->SetSnapLength(grid ? 1.1754944e-38f : k_listPitch);
    }
    // The cloned items are not known to the event manager until they are registered; their clicks
    // would go nowhere. This follows the loop, so the finished tree is covered in one call.
    if (m_guiRoot && MenuState::GetEventManager())
        m_guiRoot->RegisterEvents(MenuState::GetEventManager(), MenuStateMachine::k_menuPageMask);
    BuildLetterBar();
    // Gives the top of the list its own entry, also when the list is empty, so the map has at
    // least one key after a rebuild. An offset already stored under this key by an item's name is
    // kept, as emplace does not overwrite.
    m_letterOffsets.emplace("^", 0.0f);
}

// [SECTION] thumbnails

void MainMenuState::StartThumbnail(const std::string& thumbnailText, QV::GUIElement* thumbnail)
{
    // Splits the work: the worker turns the text into bytes, and the completion decodes the image
    // and uploads it on the frame thread, where the GL context is. `thumbnail` is a raw pointer
    // that may dangle by then, so it is touched just after the generation has been compared.
    const uint64_t generation = g_mainMenuItemGeneration;
    // Shared by the worker's lambda and the completion, which outlives the worker's call. The
    // completion is created after the bytes are written, so it reads finished data.
    auto bytes = std::make_shared<std::string>();
    // The text is copied into the task because the worker must not depend on the library's entry,
    // which can change while the task waits.
    auto* task = new TaskManager::Task([text = thumbnailText, bytes, thumbnail, generation](std::function<void()>& completion) {
        *bytes = DecodeMenuThumbnailText(text);
        completion = [bytes, thumbnail, generation] {
            // A later rebuild or an exit deleted the element this was started for.
            if (generation != g_mainMenuItemGeneration)
                return;
            MenuThumbnailPixels pixels;
            // A picture that cannot be decoded, or a context that has gone, leaves the placeholder
            // standing.
            if (!DecodeMenuThumbnailImage(*bytes, pixels) || !glfwGetCurrentContext())
                return;
            QV::TexturePtr texture = QV::Texture::Create();
            texture->Bind(0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, pixels.width, pixels.height, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, pixels.rgba.data());
            // Just level 0 is uploaded. OpenGL's default minification filter expects mipmaps, and
            // without this setting the texture would count as incomplete.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            texture->Unbind();
            // The image is uploaded by a direct GL call, which bypasses the texture object, so its
            // size has to be recorded by hand.
            texture->m_width = pixels.width;
            texture->m_height = pixels.height;
            thumbnail->GetRenderProxy().SetTexture(texture);
        };
    });
    TaskManager::GetInstance()->AddTask(task);
}

void MainMenuState::StartPresentationThumbnail(const boost::filesystem::path& libraryPath, QV::GUIElement* thumbnail)
{
    const PresentationLibrary* library = GetServices() ? GetServices()->GetPresentationLibrary() : nullptr;
    // Starts no task when there is nothing to look up, and the placeholder stays.
    if (libraryPath.empty() || !library)
        return;
    // Works as in StartThumbnail: the number remembered here tells the completion whether its
    // element still exists.
    const uint64_t generation = g_mainMenuItemGeneration;
    // Nothing to do on the worker: the picture is read on the frame thread, from the catalogue's cache or, for a
    // presentation the catalogue has none of, from the file's preview.
    auto* task = new TaskManager::Task([library, libraryPath, thumbnail, generation](std::function<void()>& completion) {
        completion = [library, libraryPath, thumbnail, generation] {
            if (generation != g_mainMenuItemGeneration || !glfwGetCurrentContext())
                return;
            const Raster raster = library->GetThumbnailImage(libraryPath);
            // The upload below is written for three bytes per pixel. A raster of another type
            // would be read with the wrong layout, so it is refused and the placeholder stays.
            if (!raster.Valid() || raster.GetDataType() != Raster::RGB8)
                return;
            const glm::ivec3 size = raster.GetSize();
            QV::TexturePtr texture = QV::Texture::Create();
            texture->Bind(0);
            // The raster's rows are padded to four bytes, as the unpacking expects them.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8, size.x, size.y, 0, GL_RGB, GL_UNSIGNED_BYTE,
                         raster.GetScanLinePtr(0, 0));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
            texture->Unbind();
            texture->m_width = size.x;
            texture->m_height = size.y;
            thumbnail->GetRenderProxy().SetTexture(texture);
        };
    });
    TaskManager::GetInstance()->AddTask(task);
}

// [SECTION] letters

void MainMenuState::ScrollTo(float points)
{
    // Converts points to the scroll window's offset, in which half a page height counts as 1: on a
    // page 800 points high, 400 points give 1.0. UpdateLetterHighlight converts back, so the two
    // formulas must stay in step.
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(Find("ScrollList"));
    const float height = PointHeightOfPage();
    // Without a display the height is 0, and the division would yield no usable offset.
    if (list && height > 0.0f)
        list->SetScrollOffset(points * 2.0f / height);
}

void MainMenuState::OnLetter(const std::string& letter)
{
    if (letter.empty())
        return;
    // The usual case: the letter has a section in the list and its row is known.
    if (const auto found = m_letterOffsets.find(letter); found != m_letterOffsets.end())
    {
        ScrollTo(found->second);
        return;
    }
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(Find("ScrollList"));
    // Neither key has a following section worth searching for, so without an entry of their own
    // they lead to the top.
    if (letter == "^" || letter == "#")
    {
        if (list)
            list->SetScrollOffset(0.0f);
        return;
    }
    // The section of the next key in key order; past the last one, the row of the largest offset.
    const signed char wanted = static_cast<signed char>(letter[0]);
    // A letter without items goes to the nearest later section: with A and C listed, B scrolls to
    // C. This relies on the map walking its keys in ascending order, so the first greater key is
    // the nearest.
    for (const auto& [key, offset] : m_letterOffsets)
        if (!key.empty() && static_cast<signed char>(key[0]) > wanted)
        {
            ScrollTo(offset);
            return;
        }
    float largest = 0.0f;
    for (const auto& [key, offset] : m_letterOffsets)
        if (offset > std::trunc(largest))
            largest = offset;
    if (largest > 0.0f)
        ScrollTo(largest);
    else if (list)
        list->SetScrollOffset(0.0f);
}

void MainMenuState::BuildLetterBar()
{
    QV::GUIElement* bar = Find("AlphabetContent");
    if (!bar || !m_letterTemplate)
        return;
    // The bar is made anew with the list, so clones of the last rebuild go first; otherwise each
    // rebuild would add another set of buttons.
    bar->DeleteChildren();
    // Two signs and 26 letters give 28 buttons, set out in two columns as 14 rows.
    std::vector<std::string> letters = {"^", "#"};
    for (char c = 'A'; c <= 'Z'; ++c)
        letters.emplace_back(1, c);
    for (size_t i = 0; i < letters.size(); ++i)
    {
        QV::GUIElement* clone = m_letterTemplate->CloneTree();
        MainMenuSetLabel(clone->GetElement("ButtonLabel"), "<c#ffffff99>" + letters[i] + "</c>", "Medium");
        float left = 2.0f, top = 1.4081633f;
        if (i == 1)
            left = 6.0f;
        else if (i >= 2)
        {
            // The letters follow in pairs below the first row, and the integer division gives both
            // of a pair the same row. A and B get top 1.408 + 35 * 0.204 = 8.55 at left 2 and 6; C
            // starts the next row at 1.408 + 70 * 0.204 = 15.69.
            const size_t letter = i - 2;
            left = letter % 2 == 0 ? 2.0f : 6.0f;
            top = 1.0f + 0.40816325f + float(35 * (letter / 2 + 1)) * 0.20408162f;
        }
        if (QV::GUIElement* button = clone->GetElement("Button"))
        {
            // The argument is what OnLetter receives, and the name set below is what
            // UpdateLetterHighlight finds the button by. Both must equal the keys of
            // `m_letterOffsets`.
            if (auto* letterButton = dynamic_cast<QV::GUIButton*>(button))
                letterButton->SetArgument(letters[i]);
            button->SetName(letters[i]);
            button->SetConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::rel, left);
            button->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::rel, top);
        }
        bar->AddChild(clone);
    }
    // RefreshScrollItems registers the page before it calls this method, so the buttons made here
    // need a registration of their own.
    if (QV::EventManager* events = MenuState::GetEventManager())
        bar->RegisterEvents(events, MenuStateMachine::k_menuPageMask);
}

void MainMenuState::UpdateLetterHighlight()
{
    auto* list = dynamic_cast<QV::GUIScrollWindow*>(Find("ScrollList"));
    const float scroll = list ? list->GetScrollOffset() : 0.0f;
    // The scroll position in points, the unit of the stored offsets: an offset of 1.0 on a page
    // 800 points high gives 400.
    const float g = scroll * PointHeightOfPage() / 2.0f;
    std::string current;
    // std::next on the begin of an empty map would be undefined. The map is empty until the first
    // rebuild has run.
    if (!m_letterOffsets.empty())
    {
        // `c` and `e` are neighbours in key order, and each pair bounds one section by its two
        // offsets.
        for (auto c = m_letterOffsets.begin(), e = std::next(c); e != m_letterOffsets.end(); ++c, ++e)
        {
            // One point of tolerance lets a position just short of a row count as being on it.
            // Ascending, with A at 0, B at 300 and C at 600, 150 is in A and 299.5 already in B.
            // Descending, the offsets fall as the keys rise, so the section begins at the later
            // key: with A at 600 and B at 300, 400 lies in B.
            const bool match = m_sortOrder == 1 ? (!(g > c->second - 1.0f) && g >= e->second - 1.0f)
                                                : (c->second - 1.0f <= g && !(g > e->second - 1.0f));
            if (match)
            {
                current = m_sortOrder == 1 ? e->first : c->first;
                break;
            }
        }
        if (current.empty())
            current = m_letterOffsets.rbegin()->first;
    }
    m_highlightedLetter = current;
    QV::GUIElement* bar = Find("AlphabetContent");
    if (!bar)
        return;
    for (const auto& [key, offset] : m_letterOffsets)
    {
        // Keys without a letter button (a first character that is neither a letter nor a digit) are skipped.
        QV::GUIElement* button = bar->GetElement(key);
        if (!button)
            continue;
        // The current letter is bold and the others pale. Letters without items are not in the map
        // and keep the pale look BuildLetterBar gave them.
        const std::string text = key == current ? "<b>" + key + "</b>" : "<c#ffffff99>" + key + "</c>";
        auto* label = dynamic_cast<QV::GUILabel*>(button->GetElement("ButtonLabel"));
        // This runs on each tick, so the label is written just when its text differs, which spares
        // formatting it again for nothing.
        if (label && label->GetText() != text)
            MainMenuSetLabel(label, text, "Medium");
    }
}

// [SECTION] choosing and opening projects

QV::GUIElement* MainMenuState::ItemButton(const std::string& name) const
{
    // Null for an empty name and for a project not in the list now shown, such as one chosen in
    // another folder. Marking and swapping rely on that answer.
    QV::GUIElement* list = Find("ScrollList");
    return list && !name.empty() ? list->GetElement(name) : nullptr;
}

void MainMenuState::OnProjectClicked(const std::string& name)
{
    // While two projects are being selected, a click just fills a slot; opening waits for
    // OnConfirmSelection.
    if (m_twoProjectMode)
    {
        ChooseProject(name);
        return;
    }
    const VolumeLibrary* library = GetServices() ? GetServices()->GetVolumeLibrary() : nullptr;
    // A name the library no longer holds is ignored before a prompt can ask about it.
    if (!library || !library->HasEntry(name))
        return;
    MenuStateMachine* machine = m_owner;
    // With no project open there are no settings to lose, so the question is left out.
    if (!GetCurrentProject())
    {
        OpenProjects(name, "");
        return;
    }
    // The prompt's answers run after this state may have gone (the navigation bar can pop it): they hold the
    // machine and a copy of the name, never this state.
    ShowSavePrompt([machine, name] { OpenMainMenuProjects(machine, name, ""); }, "Settings saved", 1.0f, true);
}

void MainMenuState::ShowSavePrompt(std::function<void()> open, const char* savedTitle, float savedSeconds, bool)
{
    // Builds the question asked before the open project is replaced. `open` is copied into the
    // answers, so it must own what it uses and must not refer to this state.
    MenuStateMachine* machine = m_owner;
    auto save = [machine, open, title = std::string(savedTitle), savedSeconds] {
        // Services and projects are fetched when the answer is given, not when the prompt appears,
        // because they can change in between.
        InterfaceServices* core = machine->GetServices();
        if (VoxelProject* current = MenuCurrentProject(core))
            current->SaveSettings();
        if (VoxelProject* attached = core ? core->GetAttachedProject() : nullptr)
            attached->SaveSettings();
        // Ends a thumbnail capture and detaches its receiver before `open` replaces the projects.
        if (CaptureManager* capture = core ? core->GetCaptureManager() : nullptr)
        {
            capture->SetReciever(nullptr);
            capture->SetIsThumbnailCapture(false);
        }
        machine->ShowPrompt(title, savedSeconds);
        // Comes last: it can delete the projects whose settings were saved above.
        open();
    };
    // The three functions follow the order of the button labels: cancel does nothing, the second
    // opens without saving, the third saves and then opens.
    machine->ShowPrompt(k_mainMenuSaveMessage, k_mainMenuSaveTitle, "Cancel", "Exit", "Save & Exit", [] {}, open, save,
                        nullptr);
}

void MainMenuState::UnmarkChosen(const std::string& name)
{
    // Does nothing for an empty name or an item not listed, so ChooseProject can call it for a
    // slot that was never filled.
    if (QV::GUIElement* button = ItemButton(name))
    {
        MainMenuColour(button->GetElement("thumbnailContainer"), "TransparentGray");
        if (QV::GUIElement* number = button->GetElement("Number"))
            number->SetVisible(false);
    }
}

// Marks the item as chosen and copies its picture to the slot's icon. `slot` is 1 for the first
// project; another value counts as the second. For a project that is not listed nothing changes,
// the icon included.
void MainMenuState::MarkChosen(const std::string& name, int slot)
{
    QV::GUIElement* button = ItemButton(name);
    if (!button)
        return;
    MainMenuColour(button->GetElement("thumbnailContainer"), "Accent");
    QV::GUIElement* number = button->GetElement("Number");
    if (number)
        number->SetVisible(true);
    const bool grid = ConfigManager::GetBoolVariable("useProjectGridView");
    MainMenuSetLabel(number, slot == 1 ? "1" : "2", grid ? "Heading2" : nullptr);
    QV::GUIElement* thumbnail = button->GetElement("thumbnail");
    // The icon shares the texture the item shows at this moment instead of loading its own.
    if (QV::GUIElement* icon = Find(slot == 1 ? "FirstProjectIcon" : "SecondProjectIcon"); icon && thumbnail)
        icon->GetRenderProxy().SetTexture(thumbnail->GetRenderProxy().GetTexture());
}

void MainMenuState::SwapChosen()
{
    // Exchanges the names and the two icons. The marks in the list are left to ChooseProject,
    // which sets them after this call.
    std::swap(m_firstProject, m_secondProject);
    QV::GUIElement* first = Find("FirstProjectIcon");
    QV::GUIElement* second = Find("SecondProjectIcon");
    if (first && second)
    {
        // Holds the first picture while it is overwritten; without this copy both icons would end
        // up with the second one.
        QV::TexturePtr texture = first->GetRenderProxy().GetTexture();
        first->GetRenderProxy().SetTexture(second->GetRenderProxy().GetTexture());
        second->GetRenderProxy().SetTexture(texture);
    }
}

// Puts the clicked project into a slot and makes the other slot the next to fill. From empty,
// clicking a, b and c gives first a, then second b, and then c replaces a, since the turn has come
// back to the first slot.
void MainMenuState::ChooseProject(const std::string& name)
{
    // Keeps one click to one slot. Setting the first slot turns `m_choosingSecond` on, and without
    // this flag the second block would see the name it just stored and could swap the two at once.
    bool decided = false;
    if (m_firstProject.empty() || m_choosingFirst)
    {
        if (name != m_secondProject)
        {
            // Must run before the name is overwritten, because the old item is found by its name.
            UnmarkChosen(m_firstProject);
            m_firstProject = name;
            m_choosingFirst = false;
            m_choosingSecond = true;
            decided = true;
        }
        else if (m_choosingFirst && ItemButton(m_firstProject))
        {
            SwapChosen();
            m_choosingFirst = false;
            m_choosingSecond = true;
            decided = true;
        }
    }
    if (!decided && (m_secondProject.empty() || m_choosingSecond))
    {
        // Mirrors the first slot: a different name replaces the second project, and the first
        // project's name swaps the two.
        if (name != m_firstProject)
        {
            UnmarkChosen(m_secondProject);
            m_secondProject = name;
            m_choosingSecond = false;
            m_choosingFirst = true;
        }
        else if (m_choosingSecond && ItemButton(m_secondProject))
        {
            SwapChosen();
            m_choosingSecond = false;
            m_choosingFirst = true;
        }
    }
    // Done after the slots are settled, so the number and icon follow the final choice whichever
    // branch ran.
    if (!name.empty() && name == m_firstProject)
        MarkChosen(name, 1);
    if (!name.empty() && name == m_secondProject)
        MarkChosen(name, 2);
    // A swap moved the other name to the other slot: its mark follows.
    if (name == m_firstProject && !m_secondProject.empty())
        MarkChosen(m_secondProject, 2);
    else if (name == m_secondProject && !m_firstProject.empty())
        MarkChosen(m_firstProject, 1);
}

void MainMenuState::OnConfirmSelection()
{
    // Both slots must be filled; until then the confirm button has no effect.
    if (m_firstProject.empty() || m_secondProject.empty())
        return;
    if (!GetCurrentProject())
    {
        OpenProjects(m_firstProject, m_secondProject);
        return;
    }
    // Copies of the names as chosen now: the state may be gone when an answer runs.
    MenuStateMachine* machine = m_owner;
    ShowSavePrompt([machine, first = m_firstProject, second = m_secondProject]
                   { OpenMainMenuProjects(machine, first, second); },
                   "Settings Saved", 2.0f, false);
}

void MainMenuState::OnBadProjectPath(const std::string& name)
{
    VolumeLibrary* library = GetServices() ? GetServices()->GetVolumeLibrary() : nullptr;
    if (!library || !library->HasEntry(name))
        return;
    // A copy, so that the library's entry stays as it is if the dialog is cancelled.
    VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    // The dialog may change the working folder; relative library paths depend on it.
    boost::system::error_code error;
    // The error_code forms do not throw. If the folder cannot be read there is nothing to go back
    // to, and restoring is left out.
    const boost::filesystem::path workingFolder = boost::filesystem::current_path(error);
    std::string chosen;
    const bool accepted = Platform::BrowseForProjectFile(chosen);
    // Done before the cancel test below, because the dialog may have moved the folder whether or
    // not a file was chosen.
    if (!error)
        boost::filesystem::current_path(workingFolder, error);
    if (!accepted || chosen.empty())
        return;
    // Just the path changes; the entry keeps its name, so the list and the chosen slots still
    // refer to it.
    entry.path = chosen;
    library->PutEntry(entry, "", true);
    m_itemsDirty = true;
}

void MainMenuState::OpenProjects(std::string first, std::string second)
{
    OpenMainMenuProjects(m_owner, std::move(first), std::move(second));
}

// Opens one project, or two when `second` is not empty. It is a free function and takes the names
// by value because prompts call it after the menu state may have gone. The order is: tell the
// multiplayer client, push the viewer, open the main file, attach the second, then push the action
// menu.
void OpenMainMenuProjects(MenuStateMachine* machine, std::string first, std::string second)
{
    InterfaceServices* core = machine ? machine->GetServices() : nullptr;
    if (!core)
        return;
    // Raised before the return for a connected room, so it holds on that path as well as when the
    // files are opened here.
    if (CardManager* cards = core->GetCardManager())
        cards->SetIsRestoringSharedCard(true);
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (client)
    {
        // The client learns the names before its state is tested, because in a room this notice is
        // all this function contributes to the opening.
        client->UpdateOpenedProject(first);
        if (!second.empty())
            client->UpdateAttachedProject(second);
        // In a room the room's own synchronisation opens the projects.
        if (client->GetState() == MultiplayerClient::Connected)
            return;
    }
    machine->PushState<ProjectViewerMenuState>();
    // Goes on just if the viewer really is the current state; the steps below assume its project
    // and its place on the stack.
    if (!machine->IsProjectViewerState())
        return;
    VolumeLibrary* library = core->GetVolumeLibrary();
    // Fetched after the push, so that a project the viewer state sets up on entering is the one
    // used.
    BaseProject* main = core->GetProject();
    VoxelProject* project = main ? main->ToVoxelProject() : nullptr;
    if (project && library)
    {
        const VolumeLibrary::LibraryEntry entry = library->GetEntry(first);
        project->SetProjectName(first);
        project->OpenProjectFile(entry.path.c_str(), false, true);
        // A file still being converted counts as opened, not as refused.
        const ProjectIO::ProjectStatus opened = project->GetProjectFile().GetStatus();
        // The path is kept once the file was tried: a project with no renderer to open into never gets that far.
        const bool refused = opened != ProjectIO::PS_VALID && opened != ProjectIO::PS_CONVERTING;
        if (refused && !project->GetPathToProjectFile().empty())
        {
            // A refused file (another process holds it, it is damaged) leaves nothing to show: back to the
            // library, which says so, rather than a volume menu for an empty project.
            machine->CloseProject();
            if (IToolNotices* notices = core->GetToolNotices())
                notices->ShowMessage("Project " + first + " could not be opened", 6000, false);
            // Leaves before the action menu is pushed, so the menu stack is not built on a closed
            // project.
            return;
        }
        project->ShareProjectSettings();
        // Follows the opening because the number of channels comes from the opened file.
        MenuReloadProjectDependentMenus(machine, project->GetChannelCount());
        project->LoadFirstFrame();
        project->FadeBoundingBox();
        if (!second.empty())
        {
            const VolumeLibrary::LibraryEntry secondEntry = library->GetEntry(second);
            auto* attached = new VoxelProject(core->AsSceneServices(), true);
            attached->Init();
            attached->SetIsCurrent(false);
            attached->SetIsBound(true);
            // Handed over before its file is opened: from here the hub owns the new project, and
            // the one attached before has been deleted. The main project stays.
            core->SetAttachedProject(attached);
            attached->ResetFrameHz();
            attached->SetProjectName(second);
            attached->OpenProjectFile(secondEntry.path.c_str(), true, true);
            attached->ShareProjectSettings();
            // Repeated after the second project is open, again with the main project's channel
            // count.
            MenuReloadProjectDependentMenus(machine, project->GetChannelCount());
            attached->ResetPositionInRoom();
            attached->LoadFirstFrame();
            attached->FadeBoundingBox();
        }
    }
    // Lies on top of the viewer pushed above, so leaving it returns there. The menu page is then
    // hidden to leave the view to the project.
    machine->PushState<DenseVoxelActionMenuState>();
    if (IMenuDisplay* display = machine->GetMenuDisplay())
    {
        display->SetViewVisible(MenuStateMachine::k_menuPageView, false);
        display->ResetPosition(true, false);
    }
}
