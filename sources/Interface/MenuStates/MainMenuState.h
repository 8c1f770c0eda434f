#pragma once

// The main menu: the in-VR browser of the project library, or of the presentation library when the switch shows
// presentations. It lists one folder of the library at a time (folders first, then projects or presentations, by
// name ignoring case, ascending or descending), in a list or a grid of thumbnails, with a bar of first letters
// that jumps through the list; a click opens a project, or, in two-project mode, chooses a first and a second
// project to open side by side. A click on a presentation plays it through the menus' playback.
// Opening while a project is open asks first whether to save the open project's visualisation settings.
//
// Opening (OpenProjects): the names are published to the room; unless connected to one, the project viewer is
// pushed (it gives Core an empty main project), the first project is opened into it, the second (if any) as the
// attached project beside it, and the volume menu is pushed on top. The main menu stays paused beneath them.
//
// Thumbnails: a library entry's thumbnail is Base64 text of an image file. Its bytes are decoded on a worker of
// the shared task pool, its pixels on the frame thread in the pool's completion; an item keeps the placeholder
// when the text or the picture is bad. Every rebuild and every exit advances a process-wide generation number;
// a completion of an older generation writes nothing (its element may be gone).
//
// Frame thread only, apart from the Base64 step of thumbnails.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

class PresentationLibrary;
class VolumeLibrary;

// One listed thing of the current library folder.
struct TS_API MainMenuItem
{
    enum Kind : int32_t
    {
        k_denseProject = 1,
        k_sparseProject = 2,
        k_presentation = 3,
        k_folder = 4,
        k_syncedFolder = 5,
    };
    int32_t kind = k_denseProject;
    std::string name;
    std::string path;
    bool isSigned = false;

    bool IsFolder() const { return kind == k_folder || kind == k_syncedFolder; }
    bool IsProject() const { return kind == k_denseProject || kind == k_sparseProject; }
};

// The items of library folder `folder` ("" is the top level): the library's folders and synced folders whose
// parent is `folder`, then the projects filed there. In exhibit mode a project is listed only when its notes
// contain one of `exhibitKeywords` (the setting split at commas, empty pieces kept: an empty piece matches all).
TS_API std::vector<MainMenuItem> CollectMainMenuProjectItems(const VolumeLibrary& library, const std::string& folder,
                                                             bool exhibitMode, const std::string& exhibitKeywords);
// The items of presentation folder `folder` ("" is the top level): the presentation library's folders whose parent
// is `folder`, then the presentations filed there (named by their file name without the extension; the path is
// their folder joined with their file name).
TS_API std::vector<MainMenuItem> CollectMainMenuPresentationItems(const PresentationLibrary& library,
                                                                  const std::string& folder);
// Splits at every comma, keeping empty pieces and without trimming ("" gives one empty keyword).
TS_API std::vector<std::string> SplitMainMenuKeywords(const std::string& text);
// The letter key of an item name: "#" for a leading digit, the upper-cased character for other 7-bit ones,
// "" (no key) otherwise.
TS_API std::string MainMenuLetterKey(const std::string& name);

// Sorts in MainMenuState::CompareItems order, upper-casing each name once instead of at every comparison.
TS_API void SortMainMenuItems(std::vector<MainMenuItem>& items, int32_t sortOrder);

// MainMenuState::OpenProjects without the state: the save prompt's answers run after the menu may be gone.
TS_API void OpenMainMenuProjects(MenuStateMachine* machine, std::string first, std::string second);

class TS_API MainMenuState final : public MenuState, public QV::EventReceiver<QV::BasicEvents::GUIAction>
{
public:
    using ActionHandler = std::function<void(const QV::BasicEvents::GUIAction&)>;

    // List and grid layout, in points.
    static constexpr float k_listPitch = 85.0f;
    static constexpr float k_gridCell = 200.5f;
    static constexpr float k_gridTop = 50.0f;
    static constexpr size_t k_gridLabelLength = 12;

    explicit MainMenuState(MenuStateMachine* owner);
    ~MainMenuState() override;

    void OnEnter() override;
    void OnExit() override;
    void OnTick(float dt) override;
    bool IsMenuPage() const override { return true; }
    uint8_t GetType() const override { return k_menuTypeMain; }
    void OnEvent(const QV::BasicEvents::GUIAction& event) override;

    // True when item a goes before item b: folders first, then names compared upper-cased byte by byte,
    // ascending for sort order 0 and descending for 1.
    static bool CompareItems(int32_t sortOrder, const MainMenuItem& a, const MainMenuItem& b);
    // Rebuilds the list, the letter table, the back button, the folder label and the letter bar.
    void RefreshScrollItems();
    // Opens `first` (and `second` beside it, when not empty) from the project library.
    void OpenProjects(std::string first, std::string second);

    // The process-wide generation of thumbnail work (advanced by every rebuild and every exit).
    static uint64_t GetItemGeneration();

    // What the list shows.
    bool IsShowingPresentations() const;
    const std::string& GetFolder() const;
    int32_t GetSortOrder() const { return m_sortOrder; }
    bool IsItemsDirty() const { return m_itemsDirty; }
    bool IsTwoProjectMode() const { return m_twoProjectMode; }
    const std::string& GetFirstProject() const { return m_firstProject; }
    const std::string& GetSecondProject() const { return m_secondProject; }
    bool IsChoosingFirst() const { return m_choosingFirst; }
    bool IsChoosingSecond() const { return m_choosingSecond; }
    const std::map<std::string, float>& GetLetterOffsets() const { return m_letterOffsets; }
    // The names of the listed items, in display order, as of the last rebuild.
    const std::vector<std::string>& GetListedNames() const { return m_listedNames; }
    // The key of the highlighted letter, "" when none.
    const std::string& GetHighlightedLetter() const { return m_highlightedLetter; }

private:
    void RegisterHandlers();
    void SetFolderOfShownList(const std::string& folder);
    void ToggleConfig(const char* key);
    void OnIconView();
    void OnProjectsPresentationsSwitch();
    void OnSelectMultiple();
    void OnLetter(const std::string& letter);
    void OnProjectClicked(const std::string& name);
    void ChooseProject(const std::string& name);
    void OnConfirmSelection();
    void OnBadProjectPath(const std::string& name);
    void ShowSavePrompt(std::function<void()> open, const char* savedTitle, float savedSeconds, bool stopCapture);
    void ScrollTo(float points);
    void UpdateLetterHighlight();
    void BuildLetterBar();
    float PointHeightOfPage() const;
    float PointWidthOfPage() const;
    QV::GUIElement* Find(const char* name) const;
    // The "Button" element of the listed project `name`, or null.
    QV::GUIElement* ItemButton(const std::string& name) const;
    void MarkChosen(const std::string& name, int number);
    void UnmarkChosen(const std::string& name);
    void SwapChosen();
    void StartThumbnail(const std::string& thumbnailText, QV::GUIElement* thumbnail);
    // A presentation's thumbnail (`libraryPath` as the presentation library names the file).
    void StartPresentationThumbnail(const boost::filesystem::path& libraryPath, QV::GUIElement* thumbnail);

    std::string m_projectFolder;
    std::string m_presentationFolder;
    int32_t m_sortOrder = 0;
    bool m_itemsDirty = false;
    bool m_twoProjectMode = false;
    bool m_choosingFirst = false;
    bool m_choosingSecond = false;
    std::map<std::string, float> m_letterOffsets;
    float m_lastGridWidth = 0.0f;
    // Owned: cloned once per item and per letter button.
    QV::GUIElement* m_itemTemplate = nullptr;
    QV::GUIElement* m_letterTemplate = nullptr;
    std::string m_firstProject;
    std::string m_secondProject;
    std::map<std::string, ActionHandler> m_handlers;
    std::vector<std::string> m_listedNames;
    std::string m_highlightedLetter;
};
